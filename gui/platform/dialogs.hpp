// The desktop's file dialogs and openers behind `App`: Qt's by default, a scripted stand-in in tests.
#pragma once

#include "gui/core/unique_fn.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gui {

struct PathPromptOptions {
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::string prompt;
    std::optional<std::filesystem::path> start_dir;
};

/// A canceled dialog answers an empty optional; a dialog that could not be shown, an error.
using PathsAnswer = Result<std::optional<std::vector<std::filesystem::path>>>;
using NewPathAnswer = Result<std::optional<std::filesystem::path>>;

/// UI thread only. The answers arrive later, on the UI thread.
class PlatformDialogs {
public:
    virtual ~PlatformDialogs() = default;
    virtual void prompt_for_paths(PathPromptOptions options, UniqueFn<void(PathsAnswer)> done) = 0;
    virtual void prompt_for_new_path(
        std::filesystem::path directory, std::string name, UniqueFn<void(NewPathAnswer)> done)
        = 0;
    /// `url` is an http, https or file URL already.
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> open_with_system(const std::filesystem::path& path) = 0;
    /// Shows the item selected in the file manager, or opens its folder.
    virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;
};

/// Whether `url` may be handed to the desktop: an http, https or file URL, and nothing else (no
/// commands, no custom schemes); the error says why not.
Result<void> check_openable_url(std::string_view url);

namespace detail {
/// The dialogs on QFileDialog (non-native under the offscreen platform) and the openers on
/// QDesktopServices and the freedesktop FileManager1 D-Bus interface. Needs a QApplication.
std::unique_ptr<PlatformDialogs> make_qt_dialogs();
} // namespace detail

} // namespace gui
