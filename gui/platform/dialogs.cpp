/*
 * Lets `App` ask the user for paths and hand links and files to the desktop. A prompt creates a
 * shared pending answer, gives the dialogs a callback that fills it, and returns a task waiting on
 * it; the callback runs when the dialog ends. The openers skip that path and return their result
 * at once. Both go through the dialogs object held in the application state, and answer with an
 * error when there is none.
 */
#include "gui/platform/dialogs.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/core/executor.hpp"
#include "gui/core/pending.hpp"
#include "platform/quote.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QUrl>

namespace gui {

namespace {

/// The callback a dialog answers through: stores the answer and resumes the waiting task.
template <class T>
UniqueFn<void(T)> answer_into(
    std::shared_ptr<detail::Pending<T>> pending, std::weak_ptr<detail::AppState> state)
{
    // The callback shares ownership of the pending answer but holds the state only weakly, so an
    // open dialog does not keep the application state alive. Once the state is gone the answer is
    // just stored, as there is no `App` left to complete it with.
    return [pending, state](T answer) {
        auto app_state = state.lock();
        if (!app_state) {
            pending->value.emplace(std::move(answer));
            return;
        }
        App app = app_state->app();
        detail::complete_pending(*pending, std::move(answer), app);
    };
}

PlatformDialogs* dialogs_of(detail::AppState& state)
{
    return state.dialogs.get();
}

const char* NO_DIALOGS = "this application has no platform dialogs";

class QtDialogs final : public PlatformDialogs {
public:
    void prompt_for_paths(PathPromptOptions options, UniqueFn<void(PathsAnswer)> done) override
    {
        auto* dialog = make_dialog(options.prompt, options.start_dir.value_or(std::filesystem::path()));
        // `files` is true by default, so picking folders takes `directories` set and `files`
        // cleared; with both set the dialog picks files. `multiple` matters only for files.
        if (options.directories && !options.files)
            dialog->setFileMode(QFileDialog::Directory);
        else
            dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        finish(dialog,
            [done = std::move(done)](std::optional<std::vector<std::filesystem::path>> paths) mutable {
                done(PathsAnswer(std::move(paths)));
            });
    }

    void prompt_for_new_path(
        std::filesystem::path directory, std::string name, UniqueFn<void(NewPathAnswer)> done) override
    {
        auto* dialog = make_dialog({}, directory);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(QString::fromStdString(name));
        finish(dialog,
            [done = std::move(done)](std::optional<std::vector<std::filesystem::path>> paths) mutable {
                // A canceled dialog and an empty selection both answer an empty optional, which is
                // not an error.
                if (!paths || paths->empty())
                    return done(NewPathAnswer(std::optional<std::filesystem::path>()));
                done(NewPathAnswer(std::optional<std::filesystem::path>(paths->front())));
            });
    }

    Result<void> open_url(const std::string& url) override
    {
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
            return Error("the desktop could not open " + quoted(url));
        return {};
    }

    Result<void> open_with_system(const std::filesystem::path& path) override
    {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string()))))
            return Error("the desktop could not open " + quoted(path.string()));
        return {};
    }

    Result<void> reveal_path(const std::filesystem::path& path) override
    {
        // `ShowItems` takes URIs, not plain paths.
        QString item = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
            "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList { item } << QString();
        // The call is asynchronous so the UI thread does not wait for the file manager. The
        // success returned below therefore means only that the request went out; whatever happens
        // later is not reported to the caller.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        // Worked out now and captured by value, because `path` is a reference that may be gone
        // when the reply comes. "/home/docs/a.txt" gives "/home/docs"; a bare "a.txt" has no
        // parent and stands for itself.
        std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
                // No file manager answers on the bus: the folder opens instead.
                if (finished->isError())
                    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                // The watcher has no parent, so it must release itself, and only after its own
                // signal has returned.
                finished->deleteLater();
            });
        return {};
    }

private:
    static QFileDialog* make_dialog(const std::string& caption, const std::filesystem::path& directory)
    {
        auto* dialog = new QFileDialog(
            nullptr, QString::fromStdString(caption), QString::fromStdString(directory.string()));
        // The dialog has no parent or other owner; closing it is what frees it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (QGuiApplication::platformName() == "offscreen")
            dialog->setOption(QFileDialog::DontUseNativeDialog);
        return dialog;
    }
    // Shows the dialog and passes its outcome to `done`. The `finished` signal comes for
    // acceptance and cancellation alike, so the waiting task gets an answer either way.
    template <class F> static void finish(QFileDialog* dialog, F done)
    {
        // Behind a shared pointer the callback may be move-only while the slot stays copyable, and
        // the slot, which is const, can still call a mutable `done`.
        auto callback = std::make_shared<F>(std::move(done));
        QObject::connect(dialog, &QFileDialog::finished, [dialog, callback](int result) {
            // Stays empty unless the dialog is accepted, which is how a cancellation reaches the
            // callback.
            std::optional<std::vector<std::filesystem::path>> paths;
            if (result == QDialog::Accepted) {
                paths.emplace();
                for (const QString& file : dialog->selectedFiles())
                    paths->push_back(file.toStdString());
            }
            (*callback)(std::move(paths));
        });
        // Returns at once without a nested event loop, so the signal has to be connected before
        // this.
        dialog->open();
    }
};

} // namespace

Result<void> check_openable_url(std::string_view url)
{
    // Strict mode refuses malformed input instead of repairing it, so the text judged here is the
    // text as given.
    QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
    if (url.empty() || !parsed.isValid())
        return Error("cannot open " + quoted(std::string(url)) + ": not a valid URL");
    QString scheme = parsed.scheme().toLower();
    // "notes.txt" parses as a valid relative URL, but its scheme is empty, so it is refused here.
    if (scheme != "http" && scheme != "https" && scheme != "file")
        return Error(
            "cannot open " + quoted(std::string(url)) + ": only http, https and file links are opened");
    if (scheme != "file" && parsed.host().isEmpty())
        return Error("cannot open " + quoted(std::string(url)) + ": the link names no host");
    return {};
}

namespace detail {
std::unique_ptr<PlatformDialogs> make_qt_dialogs()
{
    return std::make_unique<QtDialogs>();
}
} // namespace detail

Task<PathsAnswer> App::prompt_for_paths(PathPromptOptions options)
{
    auto pending = std::make_shared<detail::Pending<PathsAnswer>>();
    // `done` shares the pending answer with the task returned below. Without dialogs it is called
    // right here, so the answer can be complete before anything awaits it.
    auto done = answer_into(pending, state().weak_from_this());
    if (PlatformDialogs* dialogs = dialogs_of(state()))
        dialogs->prompt_for_paths(std::move(options), std::move(done));
    else
        done(PathsAnswer(Error(NO_DIALOGS)));
    return detail::await_pending(std::move(pending));
}

Task<NewPathAnswer> App::prompt_for_new_path(const std::filesystem::path& directory, std::string_view name)
{
    auto pending = std::make_shared<detail::Pending<NewPathAnswer>>();
    auto done = answer_into(pending, state().weak_from_this());
    if (PlatformDialogs* dialogs = dialogs_of(state()))
        dialogs->prompt_for_new_path(directory, std::string(name), std::move(done));
    else
        done(NewPathAnswer(Error(NO_DIALOGS)));
    return detail::await_pending(std::move(pending));
}

Result<void> App::open_url(std::string_view url)
{
    // Checked before the dialogs are looked up: a refused link gets its own error even when there
    // are none, and an implementation called from here sees only accepted URLs.
    ORVILAN_TRY(check_openable_url(url));
    PlatformDialogs* dialogs = dialogs_of(state());
    if (!dialogs)
        return Error(NO_DIALOGS);
    return dialogs->open_url(std::string(url));
}

Result<void> App::open_with_system(const std::filesystem::path& path)
{
    PlatformDialogs* dialogs = dialogs_of(state());
    if (!dialogs)
        return Error(NO_DIALOGS);
    return dialogs->open_with_system(path);
}

Result<void> App::reveal_path(const std::filesystem::path& path)
{
    // The overload with an error code does not throw; a path whose status cannot be read counts as
    // missing. The check comes first because a failure in the file manager would not reach the
    // caller.
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return Error("cannot reveal " + quoted(path.string()) + ": it does not exist");
    PlatformDialogs* dialogs = dialogs_of(state());
    if (!dialogs)
        return Error(NO_DIALOGS);
    return dialogs->reveal_path(path);
}

// The previous dialogs are destroyed here. After a null pointer, prompts and openers answer with
// the error for missing dialogs.
void App::set_dialogs(std::unique_ptr<PlatformDialogs> dialogs)
{
    state().dialogs = std::move(dialogs);
}

} // namespace gui
