// The drain of the chat client's events: each one moves the session phase, the catalog, the saved
// prompts or a request's ending, and says so in the status sentence.
#include "chat/app/chat_desk.hpp"

#include <algorithm>

namespace app {

namespace {

using runtime_log::RuntimeLogLevel;
namespace events = chat::events;

// Merges a set of lambdas into one visitor by inheriting every call operator. std::visit needs a
// match for each alternative, so an event type without a handler fails to compile instead of being
// ignored; that is why the progress and notice events have empty handlers.
template <typename... F> struct Overloaded : F... {
    using F::operator()...;
};

// These three tell end_request how a turn ended. They are compared for equality alone, so they
// must stay distinct.
constexpr size_t COMPLETED = 12;
constexpr size_t FAILED = 13;
constexpr size_t CANCELLED = 14;

} // namespace

// Empties the client's queue into a local list before handling anything, so an event that arrives
// while the handlers run waits for the next call. Events are handled in the order received, and
// the whole batch costs one repaint, or none when nothing was waiting.
void ChatDesk::consume_chat_events()
{
    if (!chat || !chat->client)
        return;
    std::vector<chat::ChatEvent> waiting;
    while (auto received = chat->client->try_recv())
        waiting.push_back(std::move(*received.take()));
    if (waiting.empty())
        return;
    for (const chat::ChatEvent& event : waiting)
        handle(event);
    m_host.repaint();
}

// Dispatches one event to its handler. Since chat may be null, handlers test it before touching
// session state, while logging and the desk's own flags, such as saved_prompt_sign_in, go ahead
// without it.
void ChatDesk::handle(const chat::ChatEvent& event)
{
    // Drops the sign-in and the prompts tied to it, but leaves the phase, status and model list to
    // the caller, because these differ between a failed session, a sign-out and a failed model
    // load.
    auto unauthenticate = [&](NativeChatState& state) {
        state.auth_mode = chat::AuthMode::Unauthenticated;
        state.saved_prompts.clear();
    };
    auto signed_in = [](const NativeChatState& state) {
        return state.auth_mode == chat::AuthMode::ProvidedToken
            || state.auth_mode == chat::AuthMode::Authenticated;
    };
    std::visit(
        Overloaded {
            [&](const events::SessionReady& ready) {
                m_host.log(RuntimeLogLevel::Info,
                    "chat session ready auth_mode=" + std::string(chat::to_string(ready.auth_mode)));
                if (!chat)
                    return;
                // Read before ui_status is overwritten below. An authentication error during
                // Connecting is the reason for the reconnect, so it survives the new session;
                // other errors are cleared once a session is ready.
                bool keep_error = chat->ui_status == ChatUiStatus::Connecting && chat->last_error
                    && chat->last_error->code == chat::ChatErrorCode::Authentication;
                // Judged from the event, because chat->auth_mode still holds the previous mode at
                // this point.
                bool signing_in = ready.auth_mode == chat::AuthMode::ProvidedToken
                    || ready.auth_mode == chat::AuthMode::Authenticated;
                // A signed-in session with no earlier session id starts on a new store, and the
                // active conversation is reloaded to match. Once an id is recorded, a further
                // SessionReady keeps the existing store. The check therefore has to come before
                // client_session_id is assigned.
                if (signing_in && chat->client_session_id.empty()) {
                    chat->store = chat::NativeChatStoreV2::create();
                    chat->load_active_conversation();
                }
                chat->client_session_id = ready.session_id;
                chat->auth_mode = ready.auth_mode;
                chat->ui_status = ChatUiStatus::LoadingModels;
                // Indexed by the numeric value of auth_mode, so the sentences must follow the
                // enum's order and its values must stay below four; a new mode needs a new entry
                // here.
                static constexpr std::string_view texts[] = { chat::NOT_IN_THIS_BUILD,
                    "Ready; loading models…", "Session ready; loading verified models…",
                    "Signed-in session ready; loading verified models…" };
                chat->status = std::string(texts[static_cast<size_t>(ready.auth_mode)]);
                if (!keep_error)
                    chat->last_error.reset();
            },
            [&](const events::SessionFailed& failed) {
                m_host.log(RuntimeLogLevel::Error,
                    "chat session failed code=" + std::string(chat::to_string(failed.error.code)));
                if (!chat)
                    return;
                // An anonymous session that already has models can go on using them after a failed
                // sign-in, so it stays Ready and keeps its catalog. In the other cases the phase
                // becomes NeedsSetup and the models are cleared, along with the image input flag
                // that depends on them.
                bool keep_catalog = false;
                if (failed.error.code == chat::ChatErrorCode::Authentication) {
                    if (chat->auth_mode == chat::AuthMode::Anonymous && !chat->models.empty()) {
                        chat->ui_status = ChatUiStatus::Ready;
                        keep_catalog = true;
                    } else {
                        unauthenticate(*chat);
                        chat->ui_status = ChatUiStatus::NeedsSetup;
                    }
                    saved_prompt_sign_in = true;
                } else {
                    chat->ui_status = ChatUiStatus::NeedsSetup;
                }
                chat->status = failed.error.message;
                chat->last_error = failed.error;
                if (!keep_catalog) {
                    chat->models.clear();
                    chat->image_input_available = false;
                }
            },
            [&](const events::SignedOut&) {
                m_host.log(RuntimeLogLevel::Info, "chat session signed out");
                // These two belong to the desk, not to the chat state, so they are set before the
                // null check.
                saved_prompts_open = false;
                saved_prompt_sign_in = true;
                if (!chat)
                    return;
                unauthenticate(*chat);
                chat->saved_prompt_error.reset();
                chat->ui_status = ChatUiStatus::NeedsSetup;
                chat->status = "Signed out. The current draft remains on this device.";
                chat->last_error.reset();
                chat->models.clear();
                chat->image_input_available = false;
            },
            [&](const events::SignOutCleanupFailed& failed) {
                m_host.log(RuntimeLogLevel::Error,
                    "chat sign-out cleanup failed code=" + std::string(chat::to_string(failed.error.code)));
                if (!chat)
                    return;
                // A failed cleanup does not change auth_mode or the catalog; the phase simply
                // follows whether there are still models to use.
                chat->ui_status = chat->models.empty() ? ChatUiStatus::NeedsSetup : ChatUiStatus::Ready;
                chat->status = failed.error.message;
                chat->last_error = failed.error;
            },
            [&](const events::ModelsLoaded& loaded) {
                m_host.log(RuntimeLogLevel::Info,
                    "chat model catalog loaded count=" + std::to_string(loaded.models.size()));
                if (!chat)
                    return;
                chat->image_input_available = false;
                // Decides whether the last error outlives a successful load. It does while a
                // cancellation is pending, and when it marks an expired session: ModelsFailed sets
                // session_expired and Connecting, SessionReady keeps the error on reconnect, and
                // this test keeps it once more, so the user can still see why the session changed.
                bool keep_error = chat->last_error
                    && (chat->cancel_requested_turn_id
                        || (chat->last_error->code == chat::ChatErrorCode::Authentication
                            && chat->last_error->session_expired));
                chat->models = loaded.models;
                chat->catalog_from_cache = loaded.from_cache;
                chat->catalog_note = loaded.catalog_note;
                // A reference to the list just stored, so the lookups below see the new catalog
                // and not the previous one.
                const auto& models = chat->models;
                auto has = [&](std::string_view id) {
                    return std::ranges::find(models, id, &chat::ChatModel::id) != models.end();
                };
                // The placeholder "default" is swapped for a real id unless the catalog lists a
                // model by that name. With models "a" and "b", a default_model of "b" selects "b",
                // while an unlisted "z" selects "a", the first entry. The emptiness test guards
                // front(), and any other selection is left as it is, even if the new list lacks
                // it.
                if (chat->selected_model_id == "default" && !models.empty() && !has("default"))
                    chat->selected_model_id
                        = has(loaded.default_model) ? loaded.default_model : models.front().id;
                chat->ui_status = ChatUiStatus::Ready;
                chat->status = loaded.from_cache ? std::string("Showing the last verified model list")
                                                 : std::to_string(models.size()) + " verified models";
                if (!keep_error)
                    chat->last_error.reset();
            },
            [&](const events::ModelsFailed& failed) {
                m_host.log(RuntimeLogLevel::Error,
                    "chat model catalog failed code=" + std::string(chat::to_string(failed.error.code)));
                if (!chat)
                    return;
                // Copied because the event is const and session_expired may have to be set on it.
                chat::ChatError error = failed.error;
                bool authentication = error.code == chat::ChatErrorCode::Authentication;
                // An anonymous session that is turned away counts as expired, so the phase goes to
                // Connecting and the user is not asked to set anything up. The flag set here is
                // what later lets ModelsLoaded keep the error.
                if (authentication && chat->auth_mode == chat::AuthMode::Anonymous) {
                    error.session_expired = true;
                    chat->ui_status = ChatUiStatus::Connecting;
                    chat->status = "Session expired; reconnecting…";
                } else {
                    // A signed-in user loses the sign-in and is prompted for it again. The mode is
                    // tested before unauthenticate changes it.
                    if (authentication && signed_in(*chat)) {
                        unauthenticate(*chat);
                        saved_prompt_sign_in = true;
                    }
                    // Authentication and configuration errors need action from the user and lead
                    // to NeedsSetup; other failures just mark the models as unavailable. Either
                    // way, the models already held are not cleared.
                    bool setup = authentication || error.code == chat::ChatErrorCode::Configuration;
                    chat->ui_status = setup ? ChatUiStatus::NeedsSetup : ChatUiStatus::ModelsUnavailable;
                    chat->status = error.message;
                }
                chat->last_error = std::move(error);
            },
            [&](const events::SavedPromptsLoaded& loaded) {
                if (!chat)
                    return;
                chat->saved_prompts = loaded.prompts;
                chat->saved_prompts_syncing = false;
                chat->saved_prompt_error.reset();
            },
            [&](const events::SavedPromptStored& stored) {
                // A stored prompt ends any rename in progress, whether or not there is a chat.
                renaming_saved_prompt_id.reset();
                if (!chat)
                    return;
                auto& prompts = chat->saved_prompts;
                // Updates in place when the id is known, so an edited prompt keeps its position; a
                // new one goes to the front of the list.
                auto found = std::ranges::find(prompts, stored.prompt.id, &chat::SavedPrompt::id);
                if (found != prompts.end())
                    *found = stored.prompt;
                else
                    prompts.insert(prompts.begin(), stored.prompt);
                chat->saved_prompts_syncing = false;
                chat->saved_prompt_error.reset();
            },
            [&](const events::SavedPromptDeleted& deleted) {
                if (!chat)
                    return;
                // An id that is not in the list erases nothing, so a repeated deletion event is
                // harmless.
                std::erase_if(
                    chat->saved_prompts, [&](const auto& prompt) { return prompt.id == deleted.prompt_id; });
                chat->saved_prompts_syncing = false;
                chat->saved_prompt_error.reset();
            },
            [&](const events::SavedPromptsFailed& failed) {
                if (!chat)
                    return;
                chat->saved_prompts_syncing = false;
                chat->saved_prompt_error = failed.error.message;
                chat->status = failed.error.message;
                // An authentication failure also closes the prompt list and asks for sign-in;
                // other failures leave the list open with the error recorded.
                if (failed.error.code == chat::ChatErrorCode::Authentication) {
                    chat->auth_mode = chat::AuthMode::Unauthenticated;
                    saved_prompts_open = false;
                    saved_prompt_sign_in = true;
                }
            },
            [&](const events::RequestStarted& started) {
                m_host.log(RuntimeLogLevel::Debug, "chat request started turn_id=" + started.turn_id);
            },
            [&](const events::RequestProgress&) {},
            [&](const events::RequestNotice&) {},
            [&](const events::RequestCompleted& completed) {
                // The result is passed as a raw pointer that end_request reads during the call and
                // does not keep; it may be null.
                end_request(completed.turn_id, COMPLETED, nullptr, completed.result.get());
            },
            [&](const events::RequestFailed& failed) {
                end_request(failed.turn_id, FAILED, &failed.error, nullptr);
            },
            [&](const events::RequestCancelled& cancelled) {
                end_request(cancelled.turn_id, CANCELLED, nullptr, nullptr);
            },
            [&](const events::FeedbackSaved& saved) {
                if (!chat || !chat->feedback)
                    return;
                // Only feedback still being saved for this same turn is moved on. A late answer
                // for another turn, or for feedback that has already settled, is ignored.
                auto* saving = std::get_if<FeedbackSaving>(&*chat->feedback);
                if (!saving || saving->turn_id != saved.turn_id)
                    return;
                // The new value is built in full before the assignment replaces the state that
                // saving points into, so reading saving->positive here is valid; the pointer must
                // not be used afterwards.
                chat->feedback = FeedbackSaved { saved.turn_id, saving->positive };
                chat->status = "Feedback saved";
            },
            [&](const events::FeedbackFailed& failed) {
                if (!chat || !chat->feedback)
                    return;
                auto* saving = std::get_if<FeedbackSaving>(&*chat->feedback);
                if (!saving || saving->turn_id != failed.turn_id)
                    return;
                // Keeps the user's rating next to the error message. As with the saved case,
                // saving is dangling after this assignment.
                chat->feedback = FeedbackFailed { failed.turn_id, saving->positive, failed.error.message };
                if (failed.error.code == chat::ChatErrorCode::Authentication
                    && chat->auth_mode == chat::AuthMode::Anonymous) {
                    chat->ui_status = ChatUiStatus::Connecting;
                    chat->status = "Session expired; reconnecting…";
                } else {
                    chat->ui_status = ChatUiStatus::Ready;
                    chat->status = failed.error.message;
                }
            },
            [&](const events::AffectTelemetryFailed& failed) {
                // A failure for a turn other than the one being tracked is ignored, so it cannot
                // overwrite the status of newer work.
                if (!chat || chat->affect_telemetry_turn_id != failed.turn_id)
                    return;
                chat::ChatError error = failed.error;
                if (error.code == chat::ChatErrorCode::Authentication
                    && chat->auth_mode == chat::AuthMode::Anonymous) {
                    chat->ui_status = ChatUiStatus::Connecting;
                    chat->status = "Session expired; reconnecting…";
                    error.session_expired = true;
                } else {
                    // The research result itself stands, so the phase returns to Ready and the
                    // sentence mentions the telemetry problem as a side note.
                    chat->ui_status = ChatUiStatus::Ready;
                    chat->status = "Research complete; affect telemetry unavailable: " + error.message;
                }
                chat->last_error = std::move(error);
            },
        },
        event.value);
}

// Common ending for completed, failed and cancelled turns. It takes the streaming response and
// pending history change that match turn_id, clears the in-flight mark, restores history where
// needed, then records how long the reply ran. error must be non-null for FAILED, because it is
// dereferenced; result may be null.
void ChatDesk::end_request(
    std::string_view turn_id, size_t kind, const chat::ChatError* error, const chat::ChatResult* result)
{
    std::optional<NativeStreamingResponse> streamed;
    if (streaming_response && streaming_response->turn_id == turn_id) {
        // Moving from an optional leaves it engaged with a moved-from value, so the explicit reset
        // is needed for the desk to see that no response is streaming. Matching on the turn id
        // leaves a newer response alone.
        streamed = std::move(streaming_response);
        streaming_response.reset();
    }
    if (kind == COMPLETED)
        m_host.log(RuntimeLogLevel::Info, "chat request completed turn_id=" + std::string(turn_id));
    else if (kind == FAILED)
        m_host.log(RuntimeLogLevel::Error,
            "chat request failed turn_id=" + std::string(turn_id)
                + " code=" + std::string(chat::to_string(error->code)));
    else
        m_host.log(RuntimeLogLevel::Info, "chat request cancelled turn_id=" + std::string(turn_id));

    // Kept in a local because the id is cleared just below, while the history, timing and sign-in
    // steps further down still depend on the answer. A true value also implies that chat is
    // non-null.
    bool in_flight = chat && chat->in_flight_turn_id == turn_id;
    if (in_flight) {
        chat->in_flight_turn_id.reset();
        // If a cancellation was under way, the turn is reported as cancelled however it ended,
        // even when completion won the race. Clearing the requested id also ends its hold on the
        // last error in ModelsLoaded.
        if (chat->ui_status == ChatUiStatus::Cancelling) {
            chat->ui_status = ChatUiStatus::Ready;
            chat->status = "Request cancelled";
            chat->cancel_requested_turn_id.reset();
        }
        m_host.brain_response_ended(chat->store.active().id);
    }

    std::optional<NativeMutationTransaction> change;
    // Taken out and reset so that one change is settled at most once; a change belonging to
    // another turn stays pending.
    if (pending_history_change && pending_history_change->turn_id == turn_id) {
        change = std::move(pending_history_change);
        pending_history_change.reset();
    }
    if (change && chat) {
        if (kind == CANCELLED || (kind == COMPLETED && in_flight)) {
            chat->messages = change->restore_on_cancel;
            restored_composer_text = change->composer_text;
            composer_edit = change->composer_edit;
        } else if (kind == FAILED) {
            chat->messages = change->restore_on_failure;
            restored_composer_text = change->composer_text;
            // When the failing turn was in flight and the change recorded no edit, the current
            // composer_edit is left alone; otherwise the recorded value replaces it, even if that
            // means clearing it.
            if (change->composer_edit || !in_flight)
                composer_edit = change->composer_edit;
        }
        // Runs after the messages have been put back, so the active conversation is synced from
        // the restored list.
        chat->sync_active_conversation();
    }

    if (in_flight && streamed) {
        std::optional<response_timing::TimingMeasurement> timing;
        // A non-zero latency from the backend takes precedence over the local clock. Zero counts
        // as not reported and falls through to the measurement below.
        if (kind == COMPLETED && result && result->latency_ms != 0) {
            response_timing::TimingMeasurement latency;
            latency.state = response_timing::TimingState::Completed;
            latency.duration_ms = result->latency_ms;
            latency.provenance = response_timing::TimingProvenance::NativeBackendLatency;
            timing = latency;
        } else {
            timing = [&]() -> std::optional<response_timing::TimingMeasurement> {
                if (!streamed->timing)
                    return std::nullopt;
                const auto& running = *streamed->timing;
                // A measurement that is no longer running is already final and is used unchanged.
                // One that is running without a live anchor has no start to measure from, so it
                // yields no timing.
                if (running.state != response_timing::TimingState::Running)
                    return running;
                if (!running.live_anchor)
                    return std::nullopt;
                auto elapsed
                    = std::chrono::duration_cast<std::chrono::milliseconds>(running.live_anchor->elapsed());
                uint64_t add = static_cast<uint64_t>(elapsed.count());
                response_timing::TimingMeasurement stopped = running;
                stopped.state = kind == COMPLETED ? response_timing::TimingState::Completed
                                                  : response_timing::TimingState::Stopped;
                // Adds the time since the anchor to the time already counted, capped at the
                // maximum: a base of 1500 ms plus 250 ms gives 1750. Comparing against UINT64_MAX
                // - add detects overflow before it happens, where the plain sum would wrap round
                // to a small number.
                stopped.duration_ms
                    = running.live_base_ms > UINT64_MAX - add ? UINT64_MAX : running.live_base_ms + add;
                // The anchor's elapsed time is now part of duration_ms, so keeping it would let
                // the same span be counted twice.
                stopped.live_anchor.reset();
                // A completed turn is marked as timed by the local clock; a failed or cancelled
                // one keeps the provenance it was running with.
                if (kind == COMPLETED)
                    stopped.provenance = response_timing::TimingProvenance::LocalMonotonic;
                return stopped;
            }();
        }
        // Without a timing, the previous stopped_response is left in place.
        if (timing) {
            std::string conversation = chat ? chat->store.active().id : std::string("unknown-chat");
            stopped_response = NativeStoppedResponse { conversation, streamed->key, *timing };
        }
    }

    // The kind is tested first because error is null for the other two endings. Anonymous sessions
    // are not affected, having no sign-in to lose.
    if (kind == FAILED && !in_flight && chat && error->code == chat::ChatErrorCode::Authentication
        && (chat->auth_mode == chat::AuthMode::ProvidedToken
            || chat->auth_mode == chat::AuthMode::Authenticated)) {
        chat->auth_mode = chat::AuthMode::Unauthenticated;
        chat->saved_prompts.clear();
        saved_prompts_open = false;
        saved_prompt_sign_in = true;
    }
}

} // namespace app
