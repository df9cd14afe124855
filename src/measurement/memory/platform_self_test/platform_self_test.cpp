/*
 * Probes the machine the program runs on, such as its data folder, secret store, PATH, login shell
 * and command-line tools, and turns the outcomes into one JSON report. run() passes each check
 * through timed(), which keeps the result, the required flag and the duration together, and a
 * second pass over that list builds the JSON and the overall verdict. A failed check is returned
 * as a value, so the checks after it still run. The programs started by version() and
 * check_shell() share one time limit, and their output is made valid UTF-8 before it is used. The
 * probe file and the test credential carry the process id in their names, so that two self-tests
 * at the same time do not meet.
 */
#include "measurement/memory/platform_self_test/platform_self_test.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/standin/brain.hpp"
#include "canvas/terminal/self_test.hpp"
#include "codex/runtime/credentials.hpp"
#include "codex/runtime/launcher.hpp"
#include "codex/runtime/process_group.hpp"
#include "codex/settings.hpp"
#include "measurement/benchmark/system_info/system_info.hpp"
#include "platform/files.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"
#include "platform/process.hpp"
#include "platform/quote.hpp"
#include "platform/secret_store.hpp"
#include "platform/system_error.hpp"
#include "shell/app_paths.hpp"
#include "shell/build_info.hpp"
#include "shell/shell_env.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <system_error>

#include <unistd.h>

namespace platform_self_test {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Clock = std::chrono::steady_clock;

// The name is only a view, so it must point to text that outlives the Check; run() passes string
// literals. The result holds either the detail to show or the error, never both.
struct Check {
    std::string_view name;
    bool required;
    Result<std::string> result;
    uint64_t millis;
};

// The steady clock does not go backwards, so the difference is not negative and the cast to
// unsigned is sound. Part milliseconds are dropped: 1.9 ms gives 1.
uint64_t millis_since(Clock::time_point start)
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

constexpr std::string_view DATA_FOLDER_NAME = "ORVILAN-preview";

// Blank text must return early, because substr() with npos as its start would throw. "  ok \r\n"
// gives "ok".
std::string trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

/// How the exit of a program reads in the checks' texts: "exit status: 1".
std::string status_text(const platform::process::ExitStatus& status)
{
    if (status.exit_code)
        return "exit status: " + std::to_string(*status.exit_code);
    // Relies on text() beginning with "signal ": "signal 9" becomes "signal: 9".
    if (status.signal)
        return "signal: " + status.text().substr(std::string_view("signal ").size());
    return "unknown status";
}

/// A login file or a program that waits would hold the self-test for ever: each run gets the time start-up
/// gives the same shell, then its whole group is killed.
const platform::process::RunOptions BOUNDED_RUN { .timeout = shell_env::TIME_LIMIT };

// The number is printed with "s", so TIME_LIMIT has to stay a count of seconds.
std::string no_answer(std::string_view program)
{
    return std::string(program) + ": no answer within " + std::to_string(shell_env::TIME_LIMIT.count())
        + " s";
}

/// The system's reason of a start error, without the process library's own context.
std::string start_reason(const Error& error)
{
    // Cuts after the first ": ", so "could not start git: No such file or directory" leaves "No
    // such file or directory". A text of another form is returned whole.
    const std::string text = error.text();
    const size_t colon = text.find(": ");
    return text.starts_with("could not start ") && colon != std::string::npos ? text.substr(colon + 2) : text;
}

// Keeps valid UTF-8 as it is and puts U+FFFD in place of each byte that starts no valid sequence.
// Program output and paths can hold any bytes, while JSON text has to be valid Unicode.
std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 1;
        const auto lead = static_cast<unsigned char>(bytes[at]);
        // The lead byte only suggests a length. A stray continuation byte (0x80 to 0xBF) keeps
        // length 1 and then fails the validity test.
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // substr() stops at the end of the input, so a sequence cut short gives a smaller chunk,
        // which the size test catches. A bad byte moves the position by one only: E2 41 gives
        // U+FFFD and then "A", so the good character behind it is not lost.
        std::string_view chunk = bytes.substr(at, length);
        if (chunk.size() == length && platform::files::is_valid_utf8(chunk)) {
            out += chunk;
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            at += 1;
        }
    }
    return out;
}

// Proves that the folder can be used by writing a small file and reading it back, since a folder
// that exists may still refuse writes. The folder is created if needed, and one already there is
// no error.
Result<std::string> check_data_root()
{
    auto root = app_paths::data_root();
    if (!root)
        return Error("no data folder on this platform");
    std::error_code error;
    fs::create_directories(*root, error);
    if (error)
        return Error(root->string() + ": " + platform::system_error_text(error.value()));
    const fs::path probe = *root / (".self-test-" + std::to_string(::getpid()));
    if (auto failure = platform::files::try_write_in_place(probe, "orvilan"))
        return Error(probe.string() + ": " + platform::system_error_text(failure->error));
    auto read = platform::files::read_bytes(probe, 1024);
    if (!read)
        return read.error();
    // The probe file goes before its content is judged, so a mismatch leaves nothing behind. The
    // removal error is not looked at and does not fail the check.
    fs::remove(probe, error);
    if (*read != "orvilan")
        return Error("read back something else");
    return root->string();
}

Result<std::string> check_fixture()
{
    auto vertices = standin::brain::obj_vertices();
    auto fixture = fixture::Fixture::from_vertices(*vertices);
    if (!fixture)
        return Error(fixture.error().text());
    return std::to_string(fixture->neurons.size()) + " neurons, " + std::to_string(fixture->axons.size())
        + " axons, OBJ " + fixture->source_id.substr(0, 12);
}

// Writes and deletes the token through the secret store but reads it through the vault, so the
// check also shows that both agree on service and target. A fresh random token is used on each
// run, so a value left by an earlier one cannot pass for it.
Result<std::string> check_credentials()
{
    using namespace codex::credentials;
    const std::string service(SERVICE);
    std::string target(DATA_FOLDER_NAME);
    target += "/Codex/self-test-";
    target += std::to_string(::getpid());
    auto token = CapabilityToken::generate();
    if (!token)
        return token.error();
    auto valid = validate_target(target);
    if (!valid)
        return valid.error();
    auto stored = platform::secret_store::write(service, *valid, token->text());
    if (!stored)
        return Error(
            "could not store Codex credential (Keychain error " + std::to_string(stored.error_code()) + ")");

    WindowsCredentialVault vault;
    // A failed read is only held here and reported further down. Returning at once would skip the
    // deletion and leave the test token in the store.
    auto first = vault.read(target);
    Result<void> deleted;
    if (auto again = validate_target(target); !again) {
        deleted = again.error();
    } else if (auto removed = platform::secret_store::remove(service, *again); !removed) {
        deleted = Error("could not delete Codex credential (Keychain error "
            + std::to_string(removed.error_code()) + ")");
    }
    auto second = vault.read(target);

    // When several steps failed, this order decides which error is shown: the second read, the
    // first read, a missing or different token, the deletion, and last a token that survived it.
    if (!second)
        return second.error();
    if (!first)
        return first.error();
    // Two levels are tested: the Result says whether the read worked, and the optional inside it
    // whether a token was found. Finding none counts as a wrong token.
    if (!*first || (*first)->text() != token->text())
        return Error("the Keychain gave back another token");
    if (!deleted)
        return deleted.error();
    if (*second)
        return Error("the Keychain kept a deleted token");
    return "Keychain round trip (" + service + ")";
}

Result<std::string> check_path()
{
    const char* value = std::getenv("PATH");
    // The null test has to come first, as the validity check needs a string. A PATH that is not
    // valid UTF-8 is treated like one that is not set.
    if (value == nullptr || !platform::files::is_valid_utf8(value))
        return Error("PATH is not set");
    std::string_view path = value;
    size_t folders = 0;
    size_t start = 0;
    // Empty parts are skipped: "/bin::/usr/bin" counts 2 folders. After the last part start
    // becomes size + 1, which ends the loop. Whether the folders exist is not tested.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            ++folders;
        start = end + 1;
    }
    if (folders == 0)
        return Error("PATH is empty");
    return std::to_string(folders) + " folders: " + std::string(path);
}

Result<std::string> check_shell()
{
    const fs::path shell = shell_env::login_shell();
    platform::process::Command command {
        .program = shell.string(),
        .arguments = { "-l", "-c", "echo orvilan-shell-ok" },
    };
    auto output = platform::process::run(command, BOUNDED_RUN);
    if (!output)
        return Error(shell.string() + ": " + start_reason(output.error()));
    if (output->timed_out)
        return Error(no_answer(shell.string()));
    const std::string text = lossy_utf8(output->standard_output);
    // The marker may stand anywhere in the output, because login files can print text of their own
    // before it. The exit status plays no part.
    if (text.find("orvilan-shell-ok") != std::string::npos)
        return shell.string() + " -l";
    return Error(shell.string() + " said " + quoted(trim(text)));
}

Result<std::string> check_codex()
{
    codex::settings::CodexClientSettings settings;
    for (const fs::path& candidate : codex::launcher::executable_candidates(settings)) {
        std::error_code error;
        // Only looks for the file and does not run it. If its state cannot be read,
        // is_regular_file() gives false and the next candidate is tried.
        if (candidate.is_absolute() && fs::is_regular_file(candidate, error))
            return candidate.string();
    }
    return Error("not installed");
}

// Follows the link Linux keeps to the running program. A failure, or a path that is not valid
// UTF-8, gives an empty string, so the report still has its "exe" entry.
std::string executable_path()
{
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !platform::files::is_valid_utf8(exe.string()))
        return {};
    return exe.string();
}

// Runs the check at once, so the order of calls in run() is also the order in the report. The
// clock is read again only after the check has returned.
Check timed(std::string_view name, bool required, const std::function<Result<std::string>()>& check)
{
    const auto start = Clock::now();
    Result<std::string> result = check();
    return { name, required, std::move(result), millis_since(start) };
}

} // namespace

Result<std::string> version(std::string_view program)
{
    platform::process::Command command { .program = std::string(program), .arguments = { "--version" } };
    auto output = platform::process::run(command, BOUNDED_RUN);
    if (!output)
        return Error(std::string(program) + ": " + start_reason(output.error()));
    if (output->timed_out)
        return Error(no_answer(program));
    const std::string text = lossy_utf8(output->standard_output);
    // Without a newline, find() gives npos and the whole text is taken as the line. trim() returns
    // a copy, so the result does not depend on the local text.
    const std::string line = trim(std::string_view(text).substr(0, text.find('\n')));
    // Both are needed: a program that prints a line but exits with an error fails, and so does one
    // that succeeds with a blank first line.
    if (!line.empty() && output->status.success())
        return line;
    return Error(std::string(program) + " exited " + status_text(output->status));
}

Report run()
{
    const auto start = Clock::now();
    const std::string exe = executable_path();
    std::vector<Check> checks;
    checks.push_back(timed("data_root", true, check_data_root));
    checks.push_back(timed("fixture", true, check_fixture));
    checks.push_back(
        timed("updater_off", true, [] { return Result<std::string>("this copy never updates itself"); }));
    checks.push_back(timed("credentials", true, check_credentials));
    checks.push_back(timed("pty", true, [] { return canvas::terminal::self_test::run(); }));
    checks.push_back(timed("process_group", true, [] { return codex::process_tree_self_test(); }));
    checks.push_back(timed("path", true, check_path));
    checks.push_back(timed("git", true, [] { return version("git"); }));
    checks.push_back(timed("shell", true, check_shell));
    checks.push_back(timed("codex", false, check_codex));
    checks.push_back(timed("claude", false, [] { return version("claude"); }));

    bool ok = true;
    json::Array check_objects;
    for (const Check& check : checks) {
        // A failed optional check is reported but does not lower the verdict: with only codex
        // missing, its own "ok" is false while the report's stays true.
        ok = ok && (check.result || !check.required);
        json::Object object;
        object.push_back("name", json::Value(check.name));
        object.push_back("required", json::Value(check.required));
        object.push_back("ok", json::Value(check.result.has_value()));
        object.push_back("millis", json::Value(check.millis));
        // Each object has either "detail" or "error", so a reader should look at "ok" first.
        if (check.result)
            object.push_back("detail", json::Value(lossy_utf8(*check.result)));
        else
            object.push_back("error", json::Value(lossy_utf8(check.result.error().text())));
        check_objects.push_back(json::Value(std::move(object)));
    }
    const build_info::DesktopBuildInfo& build = build_info::DesktopBuildInfo::current();
    auto root = app_paths::data_root();
    json::Object report;
    report.push_back("ok", json::Value(ok));
    report.push_back("os", json::Value("linux"));
    report.push_back("arch", json::Value(system_info::build_architecture()));
    report.push_back("version", json::Value(build.product_version));
    report.push_back("commit", json::Value(build.commit));
    report.push_back("exe", json::Value(exe));
    report.push_back("channel",
        json::Value(app_paths::current_channel() == app_paths::Channel::Stable ? "stable" : "dev"));
    report.push_back("self_updates", json::Value(false));
    // Without a data folder the entry stays in the report with a null value, and the data_root
    // check carries the reason.
    report.push_back("data_root", root ? json::Value(lossy_utf8(root->string())) : json::Value());
    report.push_back("millis", json::Value(millis_since(start)));
    report.push_back("checks", json::Value(std::move(check_objects)));
    // If the writer refuses the report, the caller still gets a small valid JSON object instead of
    // an empty text.
    auto text = json::write(json::Value(std::move(report)), json::Layout::Pretty);
    return { ok, text ? *text : std::string("{\"ok\": false}") };
}

} // namespace platform_self_test
