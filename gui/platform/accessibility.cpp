#include "gui/platform/accessibility.hpp"

#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gui::detail {

namespace {

constexpr const char* WINDOW_PROPERTY = "_orvilan_gui_window";

/// One exported element: an index into the last frame's records and its parent among the exported ones.
struct ExportedNode {
    size_t record;
    int parent = -1; // -1: the window
    std::vector<int> children;
};

QAccessible::Role qt_role(Role role, bool labelled)
{
    switch (role) {
    case Role::Button:
        return QAccessible::Button;
    case Role::Tab:
        return QAccessible::PageTab;
    case Role::TabList:
        return QAccessible::PageTabList;
    case Role::TabPanel:
        return QAccessible::Pane;
    case Role::Image:
        return QAccessible::Graphic;
    case Role::Status:
        return QAccessible::StatusBar;
    case Role::Alert:
    case Role::AlertDialog:
        return QAccessible::AlertMessage;
    case Role::Dialog:
        return QAccessible::Dialog;
    case Role::Group:
    case Role::Search:
        return QAccessible::Grouping;
    case Role::List:
        return QAccessible::List;
    case Role::ListItem:
        return QAccessible::ListItem;
    case Role::Note:
        return QAccessible::Note;
    case Role::Region:
    case Role::Article:
        return QAccessible::Section;
    case Role::Toolbar:
        return QAccessible::ToolBar;
    case Role::Paragraph:
        return QAccessible::Paragraph;
    case Role::Switch:
        return QAccessible::CheckBox;
    case Role::TextInput:
        return QAccessible::EditableText;
    case Role::None:
        break;
    }
    return labelled ? QAccessible::StaticText : QAccessible::Client;
}

bool exported(const ElementRecord& record, const RecordSite& site)
{
    if (site.accessibility && site.accessibility->hidden.value_or(false))
        return false;
    return record.role != 0 || !record.label.empty();
}

/// Roles a person presses: assistive technology gets a press action for them.
bool pressable(Role role)
{
    return role == Role::Button || role == Role::Tab || role == Role::ListItem || role == Role::Switch;
}

uint64_t state_bits(const QAccessible::State& state)
{
    return std::bit_cast<uint64_t>(state);
}

QAccessible::State bits_state(uint64_t bits)
{
    return std::bit_cast<QAccessible::State>(bits);
}

/// A press as a person's: the pointer goes to the element's centre, presses and releases there, so the
/// element's own handlers run, whichever kind they are. Queued: the caller is the accessibility bus.
void press_at(QWindow* native, Point at)
{
    QMetaObject::invokeMethod(
        native,
        [native = QPointer<QWindow>(native), at] {
            if (!native)
                return;
            auto* window = static_cast<Window*>(native->property(WINDOW_PROPERTY).value<void*>());
            if (!window)
                return;
            App app = window->impl().app.app();
            window->dispatch_event(MouseMoveEvent { at, std::nullopt, {} }, app);
            window->dispatch_event(MouseDownEvent { MouseButton::Left, at, {}, 1, false }, app);
            window->dispatch_event(MouseUpEvent { MouseButton::Left, at, {}, 1 }, app);
        },
        Qt::QueuedConnection);
}

class ElementAccessible;

/// The window: the root of its elements' tree, rebuilt from each new frame's records when asked.
class WindowAccessible final : public QAccessibleObject {
public:
    explicit WindowAccessible(QWindow* native)
        : QAccessibleObject(native)
    {
    }
    ~WindowAccessible() override;

    Window* gui_window() const
    {
        QObject* native = object();
        return native ? static_cast<Window*>(native->property(WINDOW_PROPERTY).value<void*>()) : nullptr;
    }
    QWindow* window() const override { return static_cast<QWindow*>(object()); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (Window* window = gui_window())
            state.active = window->is_window_active();
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            if (QWindow* native = window())
                return native->title();
        return {};
    }
    QRect rect() const override
    {
        QWindow* native = window();
        return native ? native->geometry() : QRect();
    }
    int childCount() const override { return int(roots().size()); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // The tree of the last frame.
    const std::vector<ExportedNode>& nodes() const
    {
        refresh();
        return m_nodes;
    }
    std::vector<int> roots() const
    {
        std::vector<int> top;
        const auto& all = nodes();
        for (size_t index = 0; index < all.size(); ++index)
            if (all[index].parent < 0)
                top.push_back(int(index));
        return top;
    }
    /// The interface of node `index`, made once per element (by global id and site).
    QAccessibleInterface* element(int index) const;
    const ElementRecord* record_of(int index) const;
    const RecordSite* site_of(int index) const;
    std::string key_of(int index) const;
    int index_of_key(const std::string& key) const
    {
        refresh();
        auto found = m_index.find(key);
        return found == m_index.end() ? -1 : found->second;
    }
    void forget() { m_elements.clear(); }
    /// The exported element that holds keyboard focus in the last frame, as its key; empty for none.
    std::string focused_key() const
    {
        Window* window = gui_window();
        if (!window || window->impl().focus.focused == 0)
            return {};
        const auto& all = nodes();
        for (size_t index = 0; index < all.size(); ++index) {
            const RecordSite* site = site_of(int(index));
            if (site && site->focus == window->impl().focus.focused)
                return key_of(int(index));
        }
        return {};
    }
    /// Tells assistive technology when the focus moved to another element.
    void report_focus()
    {
        std::string key = focused_key();
        if (key == m_reported_focus)
            return;
        m_reported_focus = key;
        int index = key.empty() ? -1 : index_of_key(key);
        if (index < 0)
            return;
        QAccessibleEvent moved(element(index), QAccessible::Focus);
        QAccessible::updateAccessibility(&moved);
    }
    /// The name and state changes of the elements assistive technology knows, since the last call.
    std::vector<std::unique_ptr<QAccessibleEvent>> changes();

private:
    void refresh() const;
    mutable uint64_t m_frame = UINT64_MAX;
    mutable std::vector<ExportedNode> m_nodes;
    mutable std::unordered_map<std::string, int> m_index;
    mutable std::map<std::string, QAccessible::Id> m_elements;
    std::string m_reported_focus;
    struct Reported {
        QString name;
        uint64_t state = 0;
    };
    std::map<std::string, Reported> m_reported;
};

class ElementAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(WindowAccessible* owner, std::string key)
        : m_owner(owner)
        , m_key(std::move(key))
    {
    }
    bool isValid() const override { return m_owner && m_owner->gui_window() && index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner ? m_owner->window() : nullptr; }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override
    {
        const ElementRecord* record = m_owner->record_of(index());
        const RecordSite* site = m_owner->site_of(index());
        if (!record || !site || !pressable(Role(record->role))
            || (site->accessibility && site->accessibility->disabled.value_or(false)))
            return {};
        return { pressAction() };
    }
    void doAction(const QString& name) override
    {
        const ElementRecord* record = m_owner->record_of(index());
        if (name != pressAction() || !actionNames().contains(name) || !record || !window())
            return;
        press_at(window(), record->bounds.center());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    QAccessibleInterface* parent() const override
    {
        int at = index();
        if (at < 0)
            return nullptr;
        int parent = m_owner->nodes()[size_t(at)].parent;
        return parent < 0 ? static_cast<QAccessibleInterface*>(m_owner) : m_owner->element(parent);
    }
    int childCount() const override
    {
        int at = index();
        return at < 0 ? 0 : int(m_owner->nodes()[size_t(at)].children.size());
    }
    QAccessibleInterface* child(int which) const override
    {
        int at = index();
        if (at < 0 || which < 0 || size_t(which) >= m_owner->nodes()[size_t(at)].children.size())
            return nullptr;
        return m_owner->element(m_owner->nodes()[size_t(at)].children[size_t(which)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int which = 0; which < childCount(); ++which)
            if (this->child(which) == child)
                return which;
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override
    {
        const ElementRecord* record = m_owner->record_of(index());
        return record ? qt_role(Role(record->role), !record->label.empty()) : QAccessible::NoRole;
    }
    QString text(QAccessible::Text kind) const override
    {
        const ElementRecord* record = m_owner->record_of(index());
        const RecordSite* site = m_owner->site_of(index());
        if (!record || !site)
            return {};
        const std::optional<Accessibility>& facts = site->accessibility;
        switch (kind) {
        case QAccessible::Name:
            return QString::fromStdString(record->label.empty() ? record->text : record->label);
        case QAccessible::Description:
            return facts && facts->description ? QString::fromStdString(facts->description->str())
                                               : QString();
        case QAccessible::Accelerator:
            return facts && facts->keyshortcuts ? QString::fromStdString(facts->keyshortcuts->str())
                                                : QString();
        case QAccessible::Value:
            return Role(record->role) == Role::TextInput ? QString::fromStdString(record->text) : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        const ElementRecord* record = m_owner->record_of(index());
        QWindow* native = window();
        if (!record || !native)
            return {};
        QPoint origin
            = native->mapToGlobal(QPoint(int(record->bounds.origin.x), int(record->bounds.origin.y)));
        return QRect(origin, QSize(int(record->bounds.size.width), int(record->bounds.size.height)));
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const RecordSite* site = m_owner->site_of(index());
        const ElementRecord* record = m_owner->record_of(index());
        if (!site || !record)
            return state;
        const std::optional<Accessibility>& facts = site->accessibility;
        if (facts) {
            state.disabled = facts->disabled.value_or(false);
            state.selected = facts->selected.value_or(false);
            state.selectable = facts->selected.has_value();
            state.checkable = facts->checked.has_value();
            state.checked = facts->checked.value_or(false);
            state.expandable = facts->expanded.has_value();
            state.expanded = facts->expanded.value_or(false);
            state.collapsed = facts->expanded.has_value() && !*facts->expanded;
        }
        state.focusable = site->focus != 0;
        if (Window* window = m_owner->gui_window())
            state.focused = site->focus != 0 && site->focus == window->impl().focus.focused;
        state.editable = Role(record->role) == Role::TextInput;
        return state;
    }

private:
    int index() const { return m_owner ? m_owner->index_of_key(m_key) : -1; }
    WindowAccessible* m_owner;
    std::string m_key;
};

WindowAccessible::~WindowAccessible()
{
    for (auto& [key, id] : m_elements)
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
}

void WindowAccessible::refresh() const
{
    Window* window = gui_window();
    if (!window) {
        m_nodes.clear();
        return;
    }
    uint64_t frame = window->frames_drawn();
    if (frame == m_frame)
        return;
    m_frame = frame;
    m_nodes.clear();
    m_index.clear();
    const FrameData& data = *window->impl().committed;
    // Records come in paint order, a parent before its children: the nearest exported record whose
    // global id is a prefix of this one's is its parent.
    std::vector<int> stack;
    for (size_t index = 0; index < data.records.size() && index < data.sites.size(); ++index) {
        if (!exported(data.records[index], data.sites[index]))
            continue;
        const std::string& id = data.records[index].global_id;
        while (!stack.empty()) {
            const std::string& above = data.records[m_nodes[size_t(stack.back())].record].global_id;
            if (id.size() > above.size() && id.starts_with(above) && id[above.size()] == '.')
                break;
            stack.pop_back();
        }
        ExportedNode node { index, stack.empty() ? -1 : stack.back(), {} };
        int at = int(m_nodes.size());
        if (node.parent >= 0)
            m_nodes[size_t(node.parent)].children.push_back(at);
        m_nodes.push_back(std::move(node));
        stack.push_back(at);
        m_index.emplace(id + '#' + std::to_string(data.sites[index].instance), at);
    }
}

std::vector<std::unique_ptr<QAccessibleEvent>> WindowAccessible::changes()
{
    std::vector<std::unique_ptr<QAccessibleEvent>> events;
    std::map<std::string, Reported> now;
    for (const auto& [key, id] : m_elements) {
        QAccessibleInterface* element = QAccessible::accessibleInterface(id);
        if (!element || !element->isValid())
            continue;
        Reported current { element->text(QAccessible::Name), state_bits(element->state()) };
        auto was = m_reported.find(key);
        if (was != m_reported.end()) {
            if (was->second.name != current.name)
                events.push_back(std::make_unique<QAccessibleEvent>(element, QAccessible::NameChanged));
            if (uint64_t changed = was->second.state ^ current.state)
                events.push_back(std::make_unique<QAccessibleStateChangeEvent>(element, bits_state(changed)));
        }
        now.emplace(key, std::move(current));
    }
    m_reported = std::move(now);
    return events;
}

const ElementRecord* WindowAccessible::record_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size())
        return nullptr;
    return &window->impl().committed->records[all[size_t(index)].record];
}

const RecordSite* WindowAccessible::site_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size())
        return nullptr;
    return &window->impl().committed->sites[all[size_t(index)].record];
}

std::string WindowAccessible::key_of(int index) const
{
    const ElementRecord* record = record_of(index);
    const RecordSite* site = site_of(index);
    if (!record || !site)
        return {};
    return record->global_id + '#' + std::to_string(site->instance);
}

QAccessibleInterface* WindowAccessible::element(int index) const
{
    std::string key = key_of(index);
    if (key.empty())
        return nullptr;
    auto found = m_elements.find(key);
    if (found != m_elements.end())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(found->second))
            return known;
    auto* made = new ElementAccessible(const_cast<WindowAccessible*>(this), key);
    m_elements[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

QAccessibleInterface* WindowAccessible::child(int index) const
{
    auto top = roots();
    return index >= 0 && size_t(index) < top.size() ? element(top[size_t(index)]) : nullptr;
}

int WindowAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    for (int index = 0; index < childCount(); ++index)
        if (this->child(index) == child)
            return index;
    return -1;
}

QAccessibleInterface* accessible_factory(const QString&, QObject* object)
{
    auto* native = qobject_cast<QWindow*>(object);
    if (!native || !native->property(WINDOW_PROPERTY).isValid())
        return nullptr;
    return new WindowAccessible(native);
}

} // namespace

void install_accessibility()
{
    QAccessible::installFactory(&accessible_factory);
}

void enable_accessibility(QWindow& native, Window& window)
{
    native.setProperty(WINDOW_PROPERTY, QVariant::fromValue(static_cast<void*>(&window)));
}

void disable_accessibility(QWindow& native)
{
    native.setProperty(WINDOW_PROPERTY, QVariant::fromValue(static_cast<void*>(nullptr)));
}

void accessibility_frame(QWindow& native, Window& window)
{
    if (!QAccessible::isActive())
        return;
    // Assistive technology reads the records: they are kept while it listens.
    if (!window.impl().recording) {
        window.set_recording(true);
        window.refresh();
    }
    if (auto* root = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(&native))) {
        root->report_focus();
        for (const auto& event : root->changes())
            QAccessible::updateAccessibility(event.get());
    }
}

std::vector<std::unique_ptr<QAccessibleEvent>> accessibility_changes(QWindow& native)
{
    auto* root = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(&native));
    return root ? root->changes() : std::vector<std::unique_ptr<QAccessibleEvent>> {};
}

} // namespace gui::detail
