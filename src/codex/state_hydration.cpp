// Answers to the client's own requests: whole tasks rebuilt from thread records, the task list, the
// turn a message opened, account, model, login and limit data.
#include "codex/state.hpp"
#include "codex/state_detail.hpp"

namespace json = platform::json;

namespace codex::state {
namespace {

using detail::string_member;

using detail::sanitized_json;

// Applies the result of a request to the view state, working on a sanitised copy. Results that
// carry a task record go through hydrate_thread, which builds a new state from the record, carries
// over what the task already held and swaps it in; the result's own session settings are laid over
// it afterwards, and that order matters. The task list merges summaries into the known tasks, and
// the remaining results replace a single field or mark a turn as running.
const json::Array* array_member(const json::Value& object, std::string_view key)
{
    const json::Value* member = object.find(key);
    return member ? member->as_array() : nullptr;
}

bool is_thread_method(std::string_view method)
{
    return method == "thread/start" || method == "thread/resume" || method == "thread/read"
        || method == "thread/fork";
}

// The result's own members say more about the session than the record it carries.
void apply_overrides(CodexThreadState& thread, const json::Value& result)
{
    if (const std::string* cwd = string_member(result, "cwd"))
        thread.cwd = *cwd;
    if (const std::string* model = string_member(result, "model"))
        thread.model = *model;
    if (const std::string* effort = string_member(result, "reasoningEffort"))
        thread.reasoning_effort = *effort;
    // Copied as JSON whatever its type, unlike the three strings above. hydrate_thread keeps the
    // task's previous policy, profile and sandbox, so this is where new ones arrive.
    if (const json::Value* policy = result.find("approvalPolicy"))
        thread.approval_policy = *policy;
    if (const json::Value* profile = result.find("permissionProfile"))
        thread.permission_profile = *profile;
    if (const json::Value* sandbox = result.find("sandbox"))
        thread.sandbox = *sandbox;
}

} // namespace

CodexViewChange CodexViewState::apply_response(
    std::string_view method, std::optional<std::string_view> thread_id, const json::Value& raw_result)
{
    json::Value result = sanitized_json(raw_result);
    if (is_thread_method(method)) {
        if (const json::Value* thread = result.find("thread")) {
            hydrate_thread(*thread);
            const std::string* id = string_member(*thread, "id");
            // Looked up only after hydrate_thread, which creates the entry for a new task. Without
            // an id in the record there is no task to lay the overrides on.
            auto hydrated = id ? threads.find(*id) : threads.end();
            if (hydrated != threads.end())
                apply_overrides(hydrated->second, result);
        }
        return CodexViewChange::TranscriptChanged;
    }
    if (method == "thread/list") {
        hydrate_thread_list(result);
    } else if (method == "model/list") {
        const json::Array* data = array_member(result, "data");
        // A result without a "data" array empties the list instead of leaving older models in it.
        models = data ? *data : json::Array {};
    } else if (method == "turn/start" || method == "turn/steer") {
        const json::Value* turn = result.find("turn");
        const std::string* turn_id = turn ? string_member(*turn, "id") : nullptr;
        if (turn_id && thread_id) {
            CodexThreadState& thread = thread_mut(*thread_id);
            thread.current_turn_id = *turn_id;
            thread.status = ThreadStatus::Active;
        }
    } else if (method == "account/read") {
        account = std::move(result);
    } else if (method == "account/login/start") {
        login = std::move(result);
    } else if (method == "account/rateLimits/read") {
        rate_limits = std::move(result);
    }
    return CodexViewChange::Changed;
}

void CodexViewState::hydrate_thread(const json::Value& raw_thread)
{
    json::Value record = sanitized_json(raw_thread);
    const std::string* id = string_member(record, "id");
    if (!id)
        return;
    CodexThreadState fresh(*id);
    apply_thread_metadata(fresh, record);
    const json::Array* turns = array_member(record, "turns");
    if (turns) {
        for (const json::Value& turn : *turns) {
            const std::string* turn_id = string_member(turn, "id");
            // Turns without an id share this key, so items with equal ids from two such turns end
            // up as one in upsert_item.
            std::string_view turn_key = turn_id ? std::string_view(*turn_id) : "unknown-turn";
            if (const json::Array* items = array_member(turn, "items")) {
                for (const json::Value& item : *items)
                    upsert_item(fresh, project_item(turn_key, item, true));
            }
        }
        // Searched from the end so that the latest running turn wins: among completed, inProgress,
        // completed the second becomes current. A running turn without an id is passed over.
        for (auto turn = turns->rbegin(); turn != turns->rend(); ++turn) {
            const std::string* status = string_member(*turn, "status");
            const std::string* turn_id = string_member(*turn, "id");
            if (!status || *status != "inProgress" || !turn_id)
                continue;
            fresh.current_turn_id = *turn_id;
            // A waiting status taken from the metadata says more than Active and is kept.
            if (fresh.status != ThreadStatus::WaitingForApproval
                && fresh.status != ThreadStatus::WaitingForInput)
                fresh.status = ThreadStatus::Active;
            break;
        }
    }
    // What the record cannot know stays with the task.
    CodexThreadState& existing = thread_mut(*id);
    fresh.draft = std::move(existing.draft);
    fresh.image_url_draft = std::move(existing.image_url_draft);
    fresh.local_images = std::move(existing.local_images);
    fresh.remote_images = std::move(existing.remote_images);
    fresh.unread_count = existing.unread_count;
    fresh.pending_requests = std::move(existing.pending_requests);
    fresh.pending_submission = std::move(existing.pending_submission);
    fresh.token_usage = std::move(existing.token_usage);
    // These three come from the existing task whatever the record says; directory, model and
    // effort below are filled in only when the record left them out.
    fresh.approval_policy = std::move(existing.approval_policy);
    fresh.permission_profile = std::move(existing.permission_profile);
    fresh.sandbox = std::move(existing.sandbox);
    if (!fresh.cwd)
        fresh.cwd = std::move(existing.cwd);
    if (!fresh.model)
        fresh.model = std::move(existing.model);
    if (!fresh.reasoning_effort)
        fresh.reasoning_effort = std::move(existing.reasoning_effort);
    // Must run before `existing` is overwritten; the moves above left its items in place.
    detail::keep_item_revisions(fresh, existing);
    existing = std::move(fresh);
}

void CodexViewState::hydrate_thread_list(const json::Value& result)
{
    if (const json::Array* data = array_member(result, "data")) {
        for (const json::Value& summary : *data) {
            const std::string* id = string_member(summary, "id");
            if (!id)
                continue;
            // Pages add to the list: a known id keeps its position, so loading a page twice makes
            // no duplicates, and its metadata is applied all the same.
            if (std::find(stored_task_ids.begin(), stored_task_ids.end(), *id) == stored_task_ids.end())
                stored_task_ids.push_back(*id);
            apply_thread_metadata(thread_mut(*id), summary);
        }
    }
    // A missing or null cursor means there are no further pages.
    stored_tasks_has_more = string_member(result, "nextCursor") != nullptr;
}

} // namespace codex::state
