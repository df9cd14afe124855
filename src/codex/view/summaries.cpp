/*
 * Turns pending requests and a task's permission state into plain text, keeping nothing between
 * calls. approval_copy visits the request's variant, which picks the overload that gathers a
 * heading and labelled lines, and then bounds the finished body in one place. permission_context
 * settles its four fields independently, each through an ordered chain of sources that ends in a
 * fixed phrase, so no field is left unset. Both read JSON through small helpers that report a
 * missing or mistyped member as null, which is what moves a chain on to its next source.
 */
#include "codex/view/summaries.hpp"

#include "platform/json/writer.hpp"
#include "wire/diagnostics.hpp"

#include <type_traits>
#include <variant>

namespace codex::view {

namespace {

namespace json = platform::json;
using Request = protocol::CodexApprovalRequest;

// Applies to the whole joined list of roots, not to each path.
constexpr size_t CONTEXT_TEXT_LIMIT = 1024;

// A value that cannot be written becomes "null", so callers can append the result without handling
// a failure.
std::string compact_json(const json::Value& value)
{
    auto written = json::write(value);
    return written ? *written : std::string("null");
}

// Null for a null value, a missing member or a member that is not a string, so callers can test
// one pointer. The result points into the value and must not outlive it.
const std::string* string_at(const json::Value* value, std::string_view key)
{
    const json::Value* member = value ? value->find(key) : nullptr;
    return member ? member->as_string() : nullptr;
}

// The separator goes only between parts: {"a", "b"} with "; " gives "a; b", one part comes back
// unchanged and no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (size_t at = 0; at < parts.size(); ++at) {
        if (at > 0)
            out.append(separator);
        out.append(parts[at]);
    }
    return out;
}

// An empty result means the question has no text, and the caller drops it. Otherwise the header,
// the text and the options follow on separate lines, such as "Question", "Proceed?" and "- Yes: Go
// on".
std::string question_summary(const json::Value& question)
{
    const std::string* text = string_at(&question, "question");
    if (!text)
        return {};
    const std::string* header = string_at(&question, "header");
    std::vector<std::string> lines;
    const json::Value* options = question.find("options");
    // Options that are missing or not an array count as none, and an option without a string label
    // is skipped.
    if (const json::Array* list = options ? options->as_array() : nullptr)
        for (const json::Value& option : *list)
            if (const std::string* label = string_at(&option, "label")) {
                const std::string* description = string_at(&option, "description");
                lines.push_back("- " + *label + ": " + (description ? *description : std::string()));
            }
    std::string options_text = lines.empty() ? std::string("No fixed options supplied") : joined(lines, "\n");
    return (header ? *header : std::string("Question")) + "\n" + *text + "\n" + options_text;
}

// A url wins when both members are present. Either one is written as JSON, so a url that is a
// string appears in its quotes.
std::string elicitation_scope(const json::Value& details)
{
    if (const json::Value* url = details.find("url"))
        return "URL " + compact_json(*url);
    if (const json::Value* schema = details.find("requestedSchema"))
        return "Requested form schema " + compact_json(*schema);
    return "No additional scope supplied";
}

// Only the fields the request carries add a line, so a request with none of them has an empty body
// under its heading.
ApprovalCopy copy_of(const Request::Command& r)
{
    std::vector<std::string> lines;
    if (r.command)
        lines.push_back("Command: " + *r.command);
    if (r.cwd)
        lines.push_back("Working directory: " + *r.cwd);
    if (r.reason)
        lines.push_back("Reason: " + *r.reason);
    if (r.network)
        lines.push_back("Network scope: " + compact_json(*r.network));
    // The amendment's parts share one line: {"git", "status"} shows as "git status".
    if (r.proposed_execpolicy_amendment)
        lines.push_back("Proposed execution policy: " + joined(*r.proposed_execpolicy_amendment, " "));
    if (r.proposed_network_amendments)
        lines.push_back(
            "Proposed network changes: " + compact_json(json::Array(*r.proposed_network_amendments)));
    return { "COMMAND APPROVAL", joined(lines, "\n") };
}

ApprovalCopy copy_of(const Request::FileChange& r)
{
    std::vector<std::string> lines;
    if (r.reason)
        lines.push_back("Reason: " + *r.reason);
    if (r.grant_root)
        lines.push_back("Grant root: " + *r.grant_root);
    return { "FILE CHANGE APPROVAL", joined(lines, "\n") };
}

// The working directory is not optional here, unlike in a command request, so only the reason line
// can drop out.
ApprovalCopy copy_of(const Request::Permissions& r)
{
    return { "PERMISSION APPROVAL",
        "Working directory: " + r.cwd + "\n" + (r.reason ? "Reason: " + *r.reason + "\n" : std::string())
            + "Requested subset: " + compact_json(r.permissions) };
}

ApprovalCopy copy_of(const Request::UserInput& r)
{
    std::vector<std::string> summaries;
    // Questions without text are left out before joining, so they leave no blank gap; when all
    // drop out, the body is empty.
    for (const json::Value& question : r.questions)
        if (std::string one = question_summary(question); !one.empty())
            summaries.push_back(std::move(one));
    return { "CODEX NEEDS INPUT", joined(summaries, "\n\n") };
}

ApprovalCopy copy_of(const Request::McpElicitation& r)
{
    return { "MCP ELICITATION",
        "Server: " + r.server_name + "\nMode: " + r.mode + "\n" + r.message
            + "\nScope: " + elicitation_scope(r.details) };
}

// Only a JSON boolean gives a text. None tells the caller to try another reading of the value.
std::optional<std::string> network_text(const json::Value& value)
{
    if (auto flag = value.as_bool())
        return std::string(*flag ? "enabled" : "disabled");
    return std::nullopt;
}

// Joined with "; " and cleaned; none when nothing was joined.
std::optional<std::string> roots_text(const std::vector<std::string>& roots)
{
    std::string text = joined(roots, "; ");
    // None instead of an empty string is what sends permission_context on to the profile's
    // entries.
    if (text.empty())
        return std::nullopt;
    return diagnostics::sanitize_text(text, CONTEXT_TEXT_LIMIT);
}

} // namespace

ApprovalCopy approval_copy(const protocol::CodexApprovalRequest& request)
{
    // Each alternative of the variant needs a copy_of overload above, or this call does not
    // compile.
    ApprovalCopy copy = std::visit([](const auto& r) { return copy_of(r); }, request.value);
    copy.body = state::bounded_head_tail(copy.body, REQUEST_BODY_LIMIT);
    return copy;
}

PermissionContext permission_context(const state::CodexThreadState& task)
{
    // A null pointer stands for a part that was not reported, so the lookups below need no
    // separate case for it.
    const json::Value* profile = task.permission_profile ? &*task.permission_profile : nullptr;
    const json::Value* sandbox = task.sandbox ? &*task.sandbox : nullptr;
    PermissionContext context;

    // No policy at all reads as inherited, a string is shown as it is, and any other JSON shape
    // reads as "granular".
    if (!task.approval_policy)
        context.approvals = "inherited; not reported";
    else if (const std::string* policy = task.approval_policy->as_string())
        context.approvals = *policy;
    else
        context.approvals = "granular";

    // The profile's type goes before the sandbox's; a profile without a string type falls through
    // to the sandbox.
    if (const std::string* type = string_at(profile, "type"))
        context.permissions = *type;
    else if (const std::string* kind = string_at(sandbox, "type"))
        context.permissions = *kind;
    else
        context.permissions = "inherited; not reported";

    const json::Value* network = profile ? profile->find("network") : nullptr;
    const json::Value* enabled = network ? network->find("enabled") : nullptr;
    const json::Value* access = sandbox ? sandbox->find("networkAccess") : nullptr;
    // The profile's boolean decides first: enabled = false gives "disabled" even when the
    // sandbox's networkAccess is true. Without that boolean the sandbox answers, as a boolean,
    // then as its own string, and as "reported" for any other shape.
    if (auto text = enabled ? network_text(*enabled) : std::nullopt)
        context.network = *text;
    else if (!access)
        context.network = "not reported";
    else if (auto flag = network_text(*access))
        context.network = *flag;
    else if (const std::string* said = access->as_string())
        context.network = *said;
    else
        context.network = "reported";

    // The sandbox's roots come first: ["/a", "/b"] gives "/a; /b". An empty list, or one without
    // strings, leaves this unset and the profile is tried.
    std::optional<std::string> roots;
    const json::Value* writable = sandbox ? sandbox->find("writableRoots") : nullptr;
    if (const json::Array* list = writable ? writable->as_array() : nullptr) {
        std::vector<std::string> parts;
        for (const json::Value& root : *list)
            if (const std::string* path = root.as_string())
                parts.push_back(*path);
        roots = roots_text(parts);
    }
    if (!roots) {
        const json::Value* file_system = profile ? profile->find("fileSystem") : nullptr;
        const json::Value* entries = file_system ? file_system->find("entries") : nullptr;
        if (const json::Array* list = entries ? entries->as_array() : nullptr) {
            std::vector<std::string> parts;
            for (const json::Value& entry : *list)
                if (const json::Value* path = entry.find("path"))
                    parts.push_back(path->as_string() ? *path->as_string() : compact_json(*path));
            roots = roots_text(parts);
        }
    }
    context.writable_roots = roots ? *roots : std::string("none reported");
    return context;
}

} // namespace codex::view
