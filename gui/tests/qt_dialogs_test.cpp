// The Qt platform dialogs and the file manager call, for real: a non-native QFileDialog answered by the
// test, and a FileManager1 service on the session bus.
#include "gui/core/executor.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/test/test_app.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

using namespace gui;

/// Runs Qt's loop until `done` holds or two seconds pass.
template <class F> bool process_until(F done)
{
    // The steady clock keeps the limit at two seconds even if the system time changes meanwhile.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Returns once no events are pending; the 20 ms only cap a busy turn. The sleep below
        // keeps an idle wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asked once more, so a condition met during the last turn still counts.
    return done();
}

// Polls the top-level widgets until a QFileDialog is visible, and returns null after two seconds,
// so callers assert on the result. The visibility check passes over a dialog that was answered but
// still exists.
QFileDialog* open_file_dialog()
{
    QFileDialog* found = nullptr;
    process_until([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                found = dialog;
        return found != nullptr;
    });
    return found;
}

// A directory named by the clock's tick count to keep runs apart, deleted with its contents when
// the object goes.
struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        path = std::filesystem::temp_directory_path()
            / ("orvilan-dialogs-"
                + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        // This overload reports a failed removal through `error`; an exception leaving a
        // destructor would end the program.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

TEST(QtDialogs, FilePickerAndSaveDialogAnswerThroughTheirTasks)
{
    TempFolder folder;
    // The temporary stream closes at the end of the statement, so the file is written before the
    // dialog is asked to select it.
    std::ofstream(folder.path / "shot.png") << "png";
    test::TestApp app;
    app.app().set_dialogs(detail::make_qt_dialogs());

    // The result is polled below, not awaited by a coroutine: the test itself has to run the loop
    // and answer the dialog.
    auto picked = app.app().prompt_for_paths({ .files = true, .prompt = "Attach", .start_dir = folder.path });
    QFileDialog* dialog = open_file_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->windowTitle(), "Attach");
    dialog->selectFile(QString::fromStdString((folder.path / "shot.png").string()));
    QMetaObject::invokeMethod(dialog, "accept"); // a protected slot
    ASSERT_TRUE(process_until([&] { return picked.is_ready(); }));
    auto paths = picked.await_resume();
    // The outer value is set for a choice and for a cancel alike; only the inner one is empty
    // after a cancel, as the save dialog below shows.
    ASSERT_TRUE(paths && *paths);
    EXPECT_EQ(**paths, std::vector<std::filesystem::path> { folder.path / "shot.png" });

    auto saved = app.app().prompt_for_new_path(folder.path, "picture.png");
    dialog = open_file_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->reject();
    ASSERT_TRUE(process_until([&] { return saved.is_ready(); }));
    auto canceled = saved.await_resume();
    ASSERT_TRUE(canceled);
    EXPECT_FALSE(*canceled);
}

/// Answers ShowItems like a file manager and remembers what it was asked.
class FileManager final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // False makes Qt answer the caller with a D-Bus error.
        if (message.member() != "ShowItems")
            return false;
        // A call without arguments yields an invalid variant here and so an empty list.
        items = message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
    QStringList items;
};

TEST(QtDialogs, RevealAsksTheFileManagerOverDBus)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        // A local run may lack a bus and skips; under CI the same lack fails, so the test cannot
        // drop out unnoticed.
        if (std::getenv("CI"))
            FAIL() << "no D-Bus session bus under CI";
        GTEST_SKIP() << "no D-Bus session bus";
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FileManager manager;
    // The object comes before the name: whoever finds the service on the bus also finds its path
    // answered.
    ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"))
        << "another file manager owns the name on this bus";
    TempFolder folder;
    std::ofstream(folder.path / "notes.md") << "notes";

    test::TestApp app;
    app.app().set_dialogs(detail::make_qt_dialogs());
    ASSERT_TRUE(app.app().reveal_path(folder.path / "notes.md"));
    // The request comes back to this same process, so the loop must turn before `manager` hears
    // it.
    ASSERT_TRUE(process_until([&] { return !manager.items.isEmpty(); }));
    EXPECT_EQ(manager.items,
        QStringList { QString::fromStdString("file://" + (folder.path / "notes.md").string()) });
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
}

} // namespace
