// Stored-task discovery and task search, and the router of every automatic read's answer.
#include "codex/runtime/session_detail.hpp"
#include "platform/json/writer.hpp"
#include "wire/diagnostics.hpp"

namespace codex::runtime {

namespace json = platform::json;
using namespace std::chrono_literals;

// Shared by discovery and the title-only search, which adds its search term to the same object.
// Without a cursor it asks for the first page.
json::Value discovery_params(const std::optional<std::string>& cursor)
{
    json::Object params { { "limit", 50 }, { "sortKey", "recency_at" }, { "sortDirection", "desc" },
        { "sourceKinds", json::Array { "cli", "vscode", "appServer" } }, { "useStateDbOnly", true } };
    if (cursor)
        params.push_back("cursor", *cursor);
    return params;
}

// Only checks; the query is not trimmed. The limit counts bytes, not characters: 4,096 pass, 4,097
// do not.
Result<void> validate_search_query(std::string_view query)
{
    if (query.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos)
        return platform::Error("Search requires a non-empty query");
    if (query.size() > 4096)
        return platform::Error("Search query exceeds the 4 KiB safety limit");
    return {};
}

Result<json::Value> response_value(const std::optional<json::Value>& result,
    const std::optional<protocol::ProtocolError>& error, std::string_view method)
{
    // An error wins even when a result came with it. The text carries only the method and the
    // code, not the server's own message.
    if (error)
        return platform::Error(
            diagnostics::sanitize_method(method) + " returned protocol code " + std::to_string(error->code));
    if (!result)
        return platform::Error(std::string(method) + " returned no result");
    return *result;
}

// Guards against endless paging: if successive pages name the cursors A, B and A, the third is
// refused. The caller must put the first page's cursor into `seen` itself. A missing or empty
// cursor means the last page.
Result<std::optional<std::string>> unique_next_cursor(
    const std::optional<std::string>& cursor, std::set<std::string>& seen, std::string_view method)
{
    if (!cursor || cursor->empty())
        return std::optional<std::string>();
    // insert tests and records in one step; its second member is false when the cursor was already
    // there.
    if (!seen.insert(*cursor).second)
        return platform::Error(diagnostics::sanitize_method(method) + " repeated a pagination cursor");
    return cursor;
}

Result<protocol::PersistedThreadSummary> summary_from_thread_read(
    const json::Value& result, std::string_view thread_id)
{
    const json::Value* thread = result.find("thread");
    const json::Value* id = thread ? thread->find("id") : nullptr;
    if (!id || !id->as_string())
        return platform::Error("thread/read result is missing thread identity");
    // Checked before parsing, so that one task's data is never returned under another's id.
    if (*id->as_string() != thread_id)
        return platform::Error("thread/read returned a different thread");
    // Wraps the single task as a one-item list page, so it goes through the same parser as the
    // tasks from thread/list.
    auto page = protocol::parse_thread_list_page(json::Object { { "data", json::Array { *thread } } });
    if (!page)
        return page.error();
    if (page->data.empty())
        return platform::Error("thread/read returned an empty thread");
    return std::move(page->data.front());
}

namespace detail {

// Compares the page with the last one recorded and records it when it differs, so a call changes
// state even if the answer is ignored. has_more is part of the digest: the same tasks with a newly
// available next page count as a change.
bool DiscoveryState::should_publish(const std::vector<protocol::PersistedThreadSummary>& items, bool has_more)
{
    json::Array list;
    list.reserve(items.size());
    for (const auto& item : items)
        list.push_back(item.serialize());
    auto text = json::write(json::Array { json::Value(std::move(list)), has_more });
    auto digest = platform::crypto::sha256(text ? *text : std::string());
    if (last_digest == digest)
        return false;
    last_digest = digest;
    return true;
}

// Sets only the time of the next cycle. continuation_pending is left as it is, so a caller that
// wants to act on it must take it separately.
void DiscoveryState::complete()
{
    in_flight = continuation_in_flight = failed = false;
    next_due = Clock::now() + (foreground ? 1s : 5s);
}

// Drops a waiting continuation but keeps the cursor, so paging can go on from the same place.
// `failed` stays set until complete() clears it.
void DiscoveryState::fail()
{
    in_flight = continuation_in_flight = continuation_pending = false;
    failed = true;
    next_due = Clock::now() + 30s;
}

Result<void> begin_discovery_cycle(Session& session)
{
    auto& discovery = session.discovery;
    // A cycle already under way counts as success, so callers may ask again freely.
    if (discovery.in_flight)
        return {};
    // The generation travels with the request; handle_persisted_response drops the answer if
    // discovery has moved to another one by then.
    auto written = session.write_read("thread/list", discovery_params(std::nullopt),
        { PendingKind::Discovery { std::nullopt, discovery.generation } }, READ_TIMEOUT);
    if (!written)
        return written;
    // Set only after a successful write; otherwise a failed one would leave discovery waiting for
    // an answer that cannot come and block later cycles.
    discovery.in_flight = true;
    discovery.continuation_in_flight = false;
    return {};
}

Result<void> begin_discovery_continuation(Session& session)
{
    auto& discovery = session.discovery;
    if (discovery.in_flight) {
        // While a first page is in flight the wish is remembered, and handle_discovery starts it
        // when that page arrives. While a continuation is in flight the call does nothing, so
        // asking twice does not load two pages.
        if (!discovery.continuation_in_flight)
            discovery.continuation_pending = true;
        return {};
    }
    if (!discovery.cursor)
        return platform::Error("No additional stored-task page is available");
    auto written = session.write_read("thread/list", discovery_params(discovery.cursor),
        { PendingKind::Discovery { discovery.cursor, discovery.generation } }, READ_TIMEOUT);
    if (!written)
        return written;
    discovery.in_flight = discovery.continuation_in_flight = true;
    return {};
}

// session.task_search must be set. With `continuation` false the search starts at its first page,
// whatever cursor it still holds.
Result<void> begin_task_search(Session& session, bool continuation)
{
    auto& search = *session.task_search;
    if (search.in_flight)
        return {};
    if (continuation && !search.cursor)
        return platform::Error("No additional task-search page is available");
    std::optional<std::string> cursor = continuation ? search.cursor : std::nullopt;
    Result<void> written;
    if (search.full_text) {
        json::Object params { { "searchTerm", search.query }, { "limit", 50 }, { "sortKey", "recency_at" },
            { "sortDirection", "desc" } };
        if (cursor)
            params.push_back("cursor", *cursor);
        // The last field records which method was asked, so the answer is parsed by the request's
        // form and not by the search's current mode.
        written = session.write_read("thread/search", std::move(params),
            { PendingKind::TaskSearch { cursor, search.generation, false } }, READ_TIMEOUT);
    } else {
        json::Value params = discovery_params(cursor);
        // discovery_params builds an object, so as_object() has one to return.
        params.as_object()->push_back("searchTerm", search.query);
        written = session.write_read("thread/list", std::move(params),
            { PendingKind::TaskSearch { cursor, search.generation, true } }, READ_TIMEOUT);
    }
    // After a failed write the search stays free, so it can be tried again.
    if (written)
        search.in_flight = true;
    return written;
}

namespace {

constexpr std::string_view TITLE_ONLY_NOTICE
    = "TITLE MATCHES ONLY \u00b7 App Server full-text search is unavailable.";

std::string bounded(std::string_view text)
{
    return diagnostics::sanitize_text(text, MESSAGE_LIMIT);
}

void handle_discovery(Session& session, const PendingKind::Discovery& kind, std::optional<json::Value> result,
    std::optional<protocol::ProtocolError> error)
{
    auto& discovery = session.discovery;
    // The cursor sent with the request tells a continuation from a first page.
    bool continuation = kind.cursor.has_value();
    auto publish = [&](state::DiscoverySnapshot snapshot) {
        snapshot.discovery_generation = kind.discovery_generation;
        session.send(std::move(snapshot));
    };
    // Brings a protocol error, a missing result and a page that does not parse onto one failure
    // path.
    auto page = [&]() -> Result<protocol::ThreadListPage> {
        auto value = response_value(result, error, "thread/list");
        if (!value)
            return value.error();
        return protocol::parse_thread_list_page(std::move(*value));
    }();
    if (!page) {
        std::string text = page.error().text();
        discovery.fail();
        // fail() has kept the cursor, so has_more still tells whether a further page can be asked
        // for.
        publish({ .continuation = continuation,
            .has_more = discovery.cursor.has_value(),
            .failure = bounded(text) });
        session.warn("Stored-task discovery failed; retrying in 30 seconds: " + text);
        return;
    }
    if (!continuation) {
        // Once further pages are loaded, a refreshed first page must not move the cursor back.
        // With pages 1 to 3 loaded the cursor leads to page 4; taking the one from page 1 would
        // load page 2 again.
        if (!discovery.extended) {
            discovery.cursor = page->next_cursor;
            discovery.seen_cursors.clear();
            if (page->next_cursor)
                discovery.seen_cursors.insert(*page->next_cursor);
        }
        // Taken and cleared at once, so a continuation asked for while this page was in flight
        // starts only once, below.
        bool chained = std::exchange(discovery.continuation_pending, false);
        bool reset = std::exchange(discovery.reset_pending, false);
        bool publish_page = true;
        // Must be read before complete() clears it. The call in this branch is made for its side
        // effect: it records the digest, so the next identical page is held back.
        if (discovery.failed) {
            // Leaving the failed state always shows the page, changed or not.
            discovery.should_publish(page->data, discovery.cursor.has_value());
        } else {
            publish_page = discovery.should_publish(page->data, discovery.cursor.has_value());
        }
        // Must come before the chained continuation, which would only mark itself pending again
        // while in_flight is set.
        discovery.complete();
        if (publish_page)
            publish({ .tasks = std::move(page->data),
                .reset = reset,
                .has_more = discovery.cursor.has_value(),
                .loading_more = chained });
        // A refusal here, such as a first page without a next cursor, is reported but does not
        // call fail(), so the next cycle keeps its normal due time.
        if (chained)
            if (auto started = begin_discovery_continuation(session); !started)
                publish({ .continuation = true,
                    .has_more = discovery.cursor.has_value(),
                    .failure = bounded(started.error().text()) });
        return;
    }
    auto next = unique_next_cursor(page->next_cursor, discovery.seen_cursors, "thread/list");
    // A repeated cursor ends this run of paging, and the page that brought it is not published.
    // Clearing `extended` lets the next first page supply a new cursor.
    if (!next) {
        discovery.cursor.reset();
        discovery.extended = false;
        discovery.seen_cursors.clear();
        discovery.fail();
        publish({ .continuation = true, .failure = bounded(next.error().text()) });
        return;
    }
    discovery.cursor = *next;
    discovery.extended = true;
    discovery.complete();
    // Continuations skip should_publish: its digest describes the first page, and recording
    // another here would make the next unchanged refresh look new.
    publish(
        { .tasks = std::move(page->data), .continuation = true, .has_more = discovery.cursor.has_value() });
}

void handle_task_search(Session& session, const PendingKind::TaskSearch& kind,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    auto& search = *session.task_search;
    // Cleared before anything else, since the fallback below calls begin_task_search, which
    // returns early while it is set.
    search.in_flight = false;
    auto publish = [&](state::TaskSearchSnapshot snapshot) {
        snapshot.search_generation = search.generation;
        snapshot.query = search.query;
        session.send(std::move(snapshot));
    };
    if (error) {
        // In JSON-RPC these codes mean method not found and invalid params, taken here as a server
        // without usable full-text search. Only a full-text request falls back, so a title-only
        // one that gets the same code cannot start a loop.
        if (!kind.title_only && (error->code == -32601 || error->code == -32602)) {
            search.full_text = false;
            // The title search begins at its first page, so no paging state of thread/search is
            // carried into thread/list.
            search.cursor.reset();
            search.seen_cursors.clear();
            if (auto started = begin_task_search(session, false); !started)
                publish({ .append = true,
                    .full_text = false,
                    .failure = "Title-only fallback was not queued; retry is available: "
                        + diagnostics::sanitize_text(started.error().text(), 1024) });
            return;
        }
        // The cursor is untouched, so the same page can be asked for again.
        publish({ .append = true,
            .has_more = search.cursor.has_value(),
            .full_text = search.full_text,
            .failure = "Task search failed with protocol code " + std::to_string(error->code)
                + "; retry is available" });
        return;
    }
    auto page = [&]() -> Result<protocol::ThreadSearchPage> {
        auto value = response_value(result, error, kind.title_only ? "thread/list" : "thread/search");
        if (!value)
            return value.error();
        if (!kind.title_only)
            return protocol::parse_thread_search_page(std::move(*value));
        auto list = protocol::parse_thread_list_page(std::move(*value));
        if (!list)
            return list.error();
        // Title matches are reshaped into a search page, so cursor handling and publishing below
        // serve both methods.
        protocol::ThreadSearchPage converted { {}, list->next_cursor, list->backwards_cursor };
        auto blank = [](const std::string& text) {
            return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
        };
        for (auto& summary : list->data) {
            // Takes the name, else the preview, else a fixed text: a name of spaces with the
            // preview "Fix build" gives "Fix build". The text is copied out before `summary` is
            // moved from.
            std::string snippet = summary.name && !blank(*summary.name) ? *summary.name
                : !blank(summary.preview)                               ? summary.preview
                                                                        : "Untitled Codex task";
            converted.data.push_back({ std::move(summary), std::move(snippet) });
        }
        return converted;
    }();
    if (!page) {
        publish({ .append = true,
            .has_more = search.cursor.has_value(),
            .full_text = search.full_text,
            .failure = "Task search response was rejected: " + page.error().text() });
        return;
    }
    // A first page starts the set of seen cursors anew with its own. If page 1 names A and page 2
    // names A again, the branch below refuses it.
    if (!kind.cursor) {
        search.seen_cursors.clear();
        if (page->next_cursor)
            search.seen_cursors.insert(*page->next_cursor);
        search.cursor = page->next_cursor;
    } else {
        auto next = unique_next_cursor(
            page->next_cursor, search.seen_cursors, kind.title_only ? "thread/list" : "thread/search");
        // The page's results are dropped with its cursor, and the snapshot reports no further
        // page.
        if (!next) {
            search.cursor.reset();
            search.seen_cursors.clear();
            publish(
                { .append = true, .full_text = search.full_text, .failure = bounded(next.error().text()) });
            return;
        }
        search.cursor = *next;
    }
    // In title-only mode the notice travels in `failure` beside valid results, so a filled
    // `failure` does not by itself mean that the search failed.
    publish({ .results = std::move(page->data),
        .append = kind.cursor.has_value(),
        .has_more = search.cursor.has_value(),
        .full_text = search.full_text,
        .failure = search.full_text ? std::nullopt : std::optional<std::string>(TITLE_ONLY_NOTICE) });
}

} // namespace

// Hands an answer on only while the state that asked for it is still current; a late answer to a
// replaced search, mirror or discovery generation is dropped without an event.
void handle_persisted_response(Session& session, const PendingRequest& request,
    std::optional<json::Value> result, std::optional<protocol::ProtocolError> error)
{
    std::visit(
        [&](const auto& kind) {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, PendingKind::Discovery>) {
                // in_flight is required too, so an answer that arrives after fail() has cleared it
                // changes nothing.
                if (session.discovery.generation == kind.discovery_generation && session.discovery.in_flight)
                    handle_discovery(session, kind, std::move(result), std::move(error));
            } else if constexpr (std::is_same_v<T, PendingKind::TaskSearch>) {
                if (session.task_search && session.task_search->generation == kind.search_generation)
                    handle_task_search(session, kind, std::move(result), std::move(error));
            } else if constexpr (
                std::is_same_v<T,
                    PendingKind::MirrorSearch> || std::is_same_v<T, PendingKind::MirrorSearchHydration>) {
                auto& search = session.mirror_search;
                // Both generations and the task must match, so results for an earlier query or
                // another task do not reach the current search.
                if (search && search->mirror_generation == kind.mirror_generation
                    && search->search_generation == kind.search_generation && request.thread_id
                    && *request.thread_id == search->thread_id)
                    handle_mirror_search_response(session, request, std::move(result), std::move(error));
            } else if constexpr (std::is_same_v<T, PendingKind::Command>) {
                // Command replies never come this way.
            } else {
                // Takes every kind not named above. A kind added to the variant lands here and
                // compiles only if it has mirror_generation and cycle; otherwise it needs a branch
                // of its own. The cycle test drops answers from an earlier round of the same
                // mirror.
                auto& mirror = session.mirror;
                if (mirror && mirror->mirror_generation == kind.mirror_generation
                    && mirror->cycle == kind.cycle && request.thread_id
                    && *request.thread_id == mirror->thread_id)
                    handle_mirror_response(session, request, std::move(result), std::move(error));
            }
        },
        request.kind.value);
}

} // namespace detail
} // namespace codex::runtime
