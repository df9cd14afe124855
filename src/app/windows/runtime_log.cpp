// The runtime log window in the main window's table: its record, shared with the window itself.
#include "app/windows/slots.hpp"

#include "runtime_log/lifecycle.hpp"

namespace app::windows {

namespace {

class RuntimeLogSlot final : public DetachedWindowSlot {
public:
    // The log store comes from the services instead of being created here, so the window works on
    // the store its caller supplies. The runtime around it is new for each slot.
    explicit RuntimeLogSlot(const WindowServices& services)
        : m_runtime(runtime_log::new_runtime(services.runtime_log, services.data_root))
    {
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        // A failure is returned to the caller as it is, and the slot keeps its runtime.
        ORVILAN_TRY(runtime_log::open_detached_window(m_runtime, app, preferred));
        return {};
    }
    void focus(gui::App& app) override { runtime_log::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { runtime_log::close_from_main(*m_runtime, app); }

private:
    // Every method works through this handle, so the slot keeps no open flag of its own that could
    // disagree with the window's.
    runtime_log::RuntimeHandle m_runtime;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> runtime_log_slot(const WindowServices& services)
{
    return std::make_unique<RuntimeLogSlot>(services);
}

} // namespace app::windows
