// The git window in the main window's table: the UI thread's record of it, and "--git".
#include "app/windows/slots.hpp"

#include "git_view/window/lifecycle.hpp"

namespace app::windows {

namespace {

class GitSlot final : public DetachedWindowSlot {
public:
    // The handle is the shared one, so the data root written below is seen by its other holders
    // too, and a later slot built with other services replaces it.
    explicit GitSlot(const WindowServices& services)
        : m_runtime(git_view::window::shared_handle())
    {
        m_runtime->data_root = services.data_root;
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        // An error returns from here unchanged; on success the opened window's own result is
        // dropped.
        ORVILAN_TRY(git_view::window::open_detached_window(m_runtime, app, preferred, false));
        return {};
    }
    void focus(gui::App& app) override { git_view::window::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { git_view::window::close_from_main(*m_runtime, app); }

private:
    git_view::window::RuntimeHandle m_runtime;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> git_slot(const WindowServices& services)
{
    return std::make_unique<GitSlot>(services);
}

Result<int> run_git_alone()
{
    // The whole start-up is left to the git library, so no slot or record is made on this path.
    return git_view::window::run_standalone();
}

} // namespace app::windows
