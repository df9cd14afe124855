/*
 * Presents the last drawn frame of a GUI window to assistive technology as a tree of Qt
 * accessibility interfaces. A root for the native window turns the frame's records into nodes and
 * hands out interfaces that store just a node's key and ask the root again on each call. The link
 * from QWindow to GUI window is a dynamic property, set before the root is wanted and nulled
 * before the GUI window goes. After a frame, the root compares what it last reported with what is
 * there now, and the differences go out as events.
 */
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

// Holds the GUI window as a raw void pointer. The factory tests that the property exists, the
// other readers that the pointer is not null.
constexpr const char* WINDOW_PROPERTY = "_orvilan_gui_window";

/// One exported node: an element (an index into the last frame's records), or a run of text that one
/// painted (an index into its texts; `record` is then the element that holds it), with its parent among
/// the exported ones.
struct ExportedNode {
    size_t record;
    int text = -1; // -1: an element
    int editable = -1; // a text input's value, caret and selection: an index into the frame's editables
    int parent = -1; // -1: the window
    std::vector<int> children;
    // Identifies the node across frames, since its position may change. An element's key is its
    // global id, '#' and its site's instance; a run of text under a node takes that node's key,
    // '/' and a count, as in list.row#0/1.
    std::string key;
};

// Several roles share one Qt role, and a switch is given as a check box, which fits the checkable
// and checked flags in state(). There is no default case: a value not listed falls through to the
// last line.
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

// An element with neither a role nor a label gets no node. Its children and text then hang from
// the nearest exported element above it.
bool exported(const ElementRecord& record)
{
    return record.role != 0 || !record.label.empty();
}

bool hides(const RecordSite& site)
{
    return site.accessibility && site.accessibility->hidden.value_or(false);
}

/// Roles whose name is their text when they have no label: the text inside says nothing more.
bool named_by_text(Role role)
{
    switch (role) {
    case Role::None:
    case Role::Button:
    case Role::Tab:
    case Role::ListItem:
    case Role::Switch:
    case Role::Status:
    case Role::Alert:
    case Role::Note:
    case Role::Paragraph:
        return true;
    default:
        return false;
    }
}

/// Roles whose text is theirs to tell: a control's caption, an input's value, an image's description.
bool keeps_its_text(Role role)
{
    return role == Role::Button || role == Role::Tab || role == Role::ListItem || role == Role::Switch
        || role == Role::TextInput || role == Role::Image;
}

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

/// A UTF-8 byte offset into `text` as the UTF-16 offset Qt's text interface counts in.
int utf16_offset(std::string_view text, size_t offset)
{
    // Converts the bytes before the offset and counts UTF-16 units. In "aé", byte offset 3 gives
    // 2, since é is two bytes but one unit; a character beyond U+FFFF counts as two. An offset
    // past the end is cut to the text's length.
    return int(QString::fromUtf8(text.data(), qsizetype(std::min(offset, text.size()))).size());
}

/// Roles a person presses: assistive technology gets a press action for them.
bool pressable(Role role)
{
    return role == Role::Button || role == Role::Tab || role == Role::ListItem || role == Role::Switch;
}

// Compiles only while QAccessible::State is exactly 64 bits wide. The integer form lets changes()
// get the differing flags of two states with one XOR.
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
    // By the time this runs the window may be gone: the QPointer covers the QWindow, and the null
    // property covers a GUI window that was disconnected in the meantime. That is why both are
    // tested inside the call.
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

/// A label names an element; without one, a control or a line of text is named by the text inside it,
/// and a container by nothing: its texts are its children. A field is named by what it asks for.
std::string accessible_name(const ElementRecord& record)
{
    if (!record.label.empty())
        return record.label;
    Role role = Role(record.role);
    return role != Role::TextInput && named_by_text(role) ? record.text : std::string();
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

    // Looked up on each call instead of stored, so it turns null once disable_accessibility() has
    // run or the QWindow is destroyed.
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
    /// For a run of text, the element that holds it.
    const ElementRecord* record_of(int index) const;
    const RecordSite* site_of(int index) const;
    /// None for an element.
    const TextRecord* text_of(int index) const;
    /// A text input's value, caret and selection; none for anything else.
    const EditableRecord* editable_of(int index) const;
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
            // site_of() gives a run of text its holder's site, so without this skip a text could
            // be taken for the focused element.
            if (all[index].text >= 0)
                continue;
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
        // Stored even when nothing is focused, though no event goes out then. Focus that leaves an
        // element for nothing and comes back is therefore reported again.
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
    // Holds Qt's ids and not pointers: an id whose interface Qt has already deleted gives null
    // when looked up, where a pointer would dangle.
    mutable std::map<std::string, QAccessible::Id> m_elements;
    std::string m_reported_focus;
    struct Reported {
        QString name;
        uint64_t state = 0;
        // A text input's; the caret -1 for anything else.
        QString value;
        int caret = -1;
        int selection_start = 0;
        int selection_end = 0;
    };
    // What the last changes() call saw, by key. It is replaced whole each time, so elements that
    // went away are forgotten and start afresh if they return.
    std::map<std::string, Reported> m_reported;
};

// One element or run of text, known by its key alone. Node positions and record addresses change
// from frame to frame, so the methods find them anew through the owner. The owner deletes the
// interfaces it registered in its destructor, as m_owner is a raw pointer.
class ElementAccessible final : public QAccessibleInterface,
                                public QAccessibleActionInterface,
                                public QAccessibleTextInterface {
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
        // The casts matter: with several bases, each interface sits at its own address inside the
        // object, and Qt casts the void pointer straight back to the type it asked for.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::TextInterface && editable())
            return static_cast<QAccessibleTextInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override
    {
        if (is_text())
            return {};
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
        // Comparing pointers works because element() returns the same registered interface for a
        // key as long as Qt still has it.
        for (int which = 0; which < childCount(); ++which)
            if (this->child(which) == child)
                return which;
        return -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override
    {
        if (is_text())
            return QAccessible::StaticText;
        const ElementRecord* record = m_owner->record_of(index());
        return record ? qt_role(Role(record->role), !record->label.empty()) : QAccessible::NoRole;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (const TextRecord* run = m_owner->text_of(index()))
            return kind == QAccessible::Name ? QString::fromStdString(run->text) : QString();
        const ElementRecord* record = m_owner->record_of(index());
        const RecordSite* site = m_owner->site_of(index());
        if (!record || !site)
            return {};
        const std::optional<Accessibility>& facts = site->accessibility;
        switch (kind) {
        case QAccessible::Name:
            return QString::fromStdString(accessible_name(*record));
        case QAccessible::Description:
            return facts && facts->description ? QString::fromStdString(facts->description->str())
                                               : QString();
        case QAccessible::Accelerator:
            return facts && facts->keyshortcuts ? QString::fromStdString(facts->keyshortcuts->str())
                                                : QString();
        case QAccessible::Value:
            // The editable record comes first; a text input without one falls back to its record's
            // text, and other roles have no value.
            if (const EditableRecord* field = editable())
                return QString::fromStdString(field->text);
            return Role(record->role) == Role::TextInput ? QString::fromStdString(record->text) : QString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        const TextRecord* run = m_owner->text_of(index());
        const ElementRecord* record = m_owner->record_of(index());
        QWindow* native = window();
        if ((!run && !record) || !native)
            return {};
        const Bounds& bounds = run ? run->bounds : record->bounds;
        // Fractions are dropped: bounds at x 10.7 with width 20.9 give x 10 and width 20 before
        // the move to screen coordinates.
        QPoint origin = native->mapToGlobal(QPoint(int(bounds.origin.x), int(bounds.origin.y)));
        return QRect(origin, QSize(int(bounds.size.width), int(bounds.size.height)));
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (is_text()) {
            state.readOnly = true;
            return state;
        }
        const RecordSite* site = m_owner->site_of(index());
        const ElementRecord* record = m_owner->record_of(index());
        if (!site || !record)
            return state;
        const std::optional<Accessibility>& facts = site->accessibility;
        if (facts) {
            state.disabled = facts->disabled.value_or(false);
            state.selected = facts->selected.value_or(false);
            // Having a value at all marks the ability, the value itself the present state:
            // selected set to false gives a selectable element that is not selected, and selected
            // left unset gives neither flag.
            state.selectable = facts->selected.has_value();
            state.checkable = facts->checked.has_value();
            state.checked = facts->checked.value_or(false);
            state.expandable = facts->expanded.has_value();
            state.expanded = facts->expanded.value_or(false);
            // Needs the value to be present, so an element that cannot expand is not called
            // collapsed. With expanded set to false, expandable and collapsed are set.
            state.collapsed = facts->expanded.has_value() && !*facts->expanded;
        }
        state.focusable = site->focus != 0;
        // Zero stands for no focus on both sides; without the first test, an element that takes no
        // focus would count as focused while nothing is.
        if (Window* window = m_owner->gui_window())
            state.focused = site->focus != 0 && site->focus == window->impl().focus.focused;
        state.editable = Role(record->role) == Role::TextInput;
        return state;
    }

    // The text interface of a text input: its value, caret and selection as the last frame showed them
    // (a masked field's bullets, never its secret). Assistive technology reads them; it does not edit.
    void selection(int which, int* start, int* end) const override
    {
        *start = *end = 0;
        const EditableRecord* field = editable();
        // There is at most one selection, number 0. The outputs are already zero here, so a
        // missing field or another number reads as an empty range at the start.
        if (!field || which != 0 || field->selection.empty())
            return;
        *start = utf16_offset(field->text, field->selection.start);
        *end = utf16_offset(field->text, field->selection.end);
    }
    int selectionCount() const override
    {
        const EditableRecord* field = editable();
        return field && !field->selection.empty() ? 1 : 0;
    }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override
    {
        const EditableRecord* field = editable();
        return field ? utf16_offset(field->text, field->caret) : 0;
    }
    void setCursorPosition(int) override { }
    QString text(int start, int end) const override
    {
        const EditableRecord* field = editable();
        if (!field || start < 0 || end < start)
            return {};
        // Slices the UTF-16 form, in which start and end are counted. "hello" with 1 and 3 gives
        // "el", and an end past the text gives what is left.
        return QString::fromStdString(field->text).mid(start, end - start);
    }
    int characterCount() const override
    {
        const EditableRecord* field = editable();
        return field ? int(QString::fromStdString(field->text).size()) : 0;
    }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    // May rebuild the tree through index_of_key(), and gives -1 when the key is not in it. The
    // owner's lookups by index accept -1 and return null, so callers can pass it on untested.
    int index() const { return m_owner ? m_owner->index_of_key(m_key) : -1; }
    bool is_text() const { return m_owner && m_owner->text_of(index()); }
    const EditableRecord* editable() const { return m_owner ? m_owner->editable_of(index()) : nullptr; }
    WindowAccessible* m_owner;
    std::string m_key;
};

// Elements point back to this object, so they must not stay registered after it. Qt may have
// deleted some already, hence the lookup before each deletion.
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
    // Nodes hold indices into the committed data, so this relies on the frame count changing
    // whenever that data does. Repeated queries within a frame cost one build.
    if (frame == m_frame)
        return;
    m_frame = frame;
    m_nodes.clear();
    m_index.clear();
    const FrameData& data = *window->impl().committed;
    const size_t count = std::min(data.records.size(), data.sites.size());
    // Per record: the nearest exported node at or above it, and whether it or an ancestor is hidden.
    std::vector<int> node_of(count, -1);
    std::vector<uint8_t> hidden(count, 0);
    std::vector<int> editable_of(count, -1);
    for (size_t index = 0; index < data.editables.size(); ++index)
        if (data.editables[index].record < count)
            editable_of[data.editables[index].record] = int(index);
    std::vector<size_t> text_counts; // per node: its runs of text so far, for their keys
    // The position is taken before the push, and the key goes into the index before the node is
    // moved from. If two nodes share a key, the first keeps the entry. text_counts must grow with
    // m_nodes, as both are read with the same index.
    auto add = [&](ExportedNode node) {
        int at = int(m_nodes.size());
        if (node.parent >= 0)
            m_nodes[size_t(node.parent)].children.push_back(at);
        m_index.emplace(node.key, at);
        m_nodes.push_back(std::move(node));
        text_counts.push_back(0);
        return at;
    };
    // A run of text becomes static text under the element that holds it, unless that element tells it
    // already: a control's caption, a field's value, the name of a line of text.
    auto add_text = [&](size_t run_index) {
        const TextRecord& run = data.texts[run_index];
        // The range test has to come before the lookup in hidden. A run with no element passes and
        // can become a top-level node.
        if (run.input_line || blank(run.text)
            || (run.element && (*run.element >= count || hidden[*run.element])))
            return;
        // This is the nearest exported element, which may be above the one that painted the text:
        // a caption inside a plain box within a button is judged by the button.
        int parent = run.element ? node_of[*run.element] : -1;
        std::string key = "#text";
        if (parent >= 0) {
            const ElementRecord& holder = data.records[m_nodes[size_t(parent)].record];
            Role role = Role(holder.role);
            // A list item drops its text in any case; a paragraph without a label does so because
            // the text is already its name. A paragraph labelled "Total" keeps a run "42" as a
            // child, but drops a run that reads "Total".
            if (keeps_its_text(role) || (holder.label.empty() && role != Role::None && named_by_text(role))
                || holder.label == run.text)
                return;
            // Numbered per holder, so runs added elsewhere in the frame leave these keys alone.
            // Without an exported holder the run's place in the frame is used, which shifts when
            // an earlier run comes or goes.
            key = m_nodes[size_t(parent)].key + "/" + std::to_string(text_counts[size_t(parent)]++);
        } else {
            key += std::to_string(run_index);
        }
        add(ExportedNode { run.element.value_or(SIZE_MAX), int(run_index), -1, parent, {}, std::move(key) });
    };
    // Records come in paint order, a parent before its children: the nearest record whose global id is a
    // prefix of this one's is its parent. A run of text was painted after the records before its place.
    std::vector<size_t> stack;
    size_t next_text = 0;
    for (size_t index = 0; index < count; ++index) {
        // A run with after 3 is added just before record 3 is handled, when records 0 to 2 have
        // been through the loop. This keeps children in paint order and has the holder's entry in
        // node_of ready.
        for (; next_text < data.texts.size() && data.texts[next_text].after <= index; ++next_text)
            add_text(next_text);
        const std::string& id = data.records[index].global_id;
        // Pops records that are not ancestors. After a, a.b and a.b.c, the id a.d pops the last
        // two and stops at a; the test for '.' keeps ab from counting as a child of a.
        while (!stack.empty()) {
            const std::string& above = data.records[stack.back()].global_id;
            if (id.size() > above.size() && id.starts_with(above) && id[above.size()] == '.')
                break;
            stack.pop_back();
        }
        const int parent = stack.empty() ? -1 : node_of[stack.back()];
        hidden[index] = hides(data.sites[index]) || (!stack.empty() && hidden[stack.back()]);
        // Starts as the parent's node, so a record that gets no node of its own passes its
        // children and text up to that one.
        node_of[index] = parent;
        if (!hidden[index] && exported(data.records[index]))
            node_of[index] = add(ExportedNode { index, -1, editable_of[index], parent, {},
                id + '#' + std::to_string(data.sites[index].instance) });
        // Pushed even when hidden or not exported, as its descendants need its hidden flag and its
        // entry in node_of.
        stack.push_back(index);
    }
    for (; next_text < data.texts.size(); ++next_text)
        add_text(next_text);
}

// Walks the elements that have been handed out, not the whole tree, and sends nothing itself. Each
// call moves the point of comparison, so a difference is returned once.
std::vector<std::unique_ptr<QAccessibleEvent>> WindowAccessible::changes()
{
    std::vector<std::unique_ptr<QAccessibleEvent>> events;
    std::map<std::string, Reported> now;
    for (const auto& [key, id] : m_elements) {
        QAccessibleInterface* element = QAccessible::accessibleInterface(id);
        if (!element || !element->isValid())
            continue;
        Reported current { element->text(QAccessible::Name), state_bits(element->state()), {}, -1, 0, 0 };
        if (QAccessibleTextInterface* text = element->textInterface()) {
            current.value = element->text(QAccessible::Value);
            current.caret = text->cursorPosition();
            text->selection(0, &current.selection_start, &current.selection_end);
        }
        auto was = m_reported.find(key);
        // The first sight of an element only records it; an event needs something to compare with.
        if (was != m_reported.end()) {
            const Reported& before = was->second;
            if (before.name != current.name)
                events.push_back(std::make_unique<QAccessibleEvent>(element, QAccessible::NameChanged));
            // The event carries the flags that changed, not the new state: from focused to focused
            // and selected, the XOR leaves selected alone.
            if (uint64_t changed = before.state ^ current.state)
                events.push_back(std::make_unique<QAccessibleStateChangeEvent>(element, bits_state(changed)));
            // A caret of -1 marks an element without a text interface, so both sides must have
            // been fields for these comparisons to mean anything.
            if (current.caret >= 0 && before.caret >= 0) {
                if (before.value != current.value)
                    events.push_back(std::make_unique<QAccessibleTextUpdateEvent>(
                        element, 0, before.value, current.value));
                if (before.selection_start != current.selection_start
                    || before.selection_end != current.selection_end)
                    events.push_back(std::make_unique<QAccessibleTextSelectionEvent>(
                        element, current.selection_start, current.selection_end));
                if (before.caret != current.caret)
                    events.push_back(std::make_unique<QAccessibleTextCursorEvent>(element, current.caret));
            }
        }
        now.emplace(key, std::move(current));
    }
    m_reported = std::move(now);
    return events;
}

// nodes() runs before the committed data is read, so that index and records belong to the same
// frame. A run of text gives its holder's record; without an element its record is SIZE_MAX, and
// the range test returns null.
const ElementRecord* WindowAccessible::record_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size()
        || all[size_t(index)].record >= window->impl().committed->records.size())
        return nullptr;
    return &window->impl().committed->records[all[size_t(index)].record];
}

const RecordSite* WindowAccessible::site_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size()
        || all[size_t(index)].record >= window->impl().committed->sites.size())
        return nullptr;
    return &window->impl().committed->sites[all[size_t(index)].record];
}

const TextRecord* WindowAccessible::text_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size() || all[size_t(index)].text < 0)
        return nullptr;
    return &window->impl().committed->texts[size_t(all[size_t(index)].text)];
}

const EditableRecord* WindowAccessible::editable_of(int index) const
{
    Window* window = gui_window();
    const auto& all = nodes();
    if (!window || index < 0 || size_t(index) >= all.size() || all[size_t(index)].editable < 0)
        return nullptr;
    return &window->impl().committed->editables[size_t(all[size_t(index)].editable)];
}

std::string WindowAccessible::key_of(int index) const
{
    const auto& all = nodes();
    return index >= 0 && size_t(index) < all.size() ? all[size_t(index)].key : std::string();
}

// Returns the registered interface if Qt still has it, and otherwise makes and registers a new one
// under the same key. Registration hands the object to Qt's cache, so callers must not delete it.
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

// isValid() is also true for a property that holds a null pointer, so a disconnected window still
// gets a root, one whose gui_window() is null. For other objects, returning null lets Qt go on to
// its other factories.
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

// Must come before Qt first asks for this window's interface, as the factory turns down windows
// without the property. The pointer is not owned.
void enable_accessibility(QWindow& native, Window& window)
{
    native.setProperty(WINDOW_PROPERTY, QVariant::fromValue(static_cast<void*>(&window)));
}

// Stores a null pointer and keeps the property, so roots and elements already handed out find no
// GUI window from now on. It has to run before the Window is destroyed, as nothing else here
// clears the raw pointer.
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
    // Qt caches the interface per object, so the same root comes back and its memory of earlier
    // reports holds. The cast gives null if another factory answered.
    if (auto* root = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(&native))) {
        // Focus goes first: it can register the newly focused element, whose state changes() then
        // records in the same call.
        root->report_focus();
        for (const auto& event : root->changes())
            QAccessible::updateAccessibility(event.get());
    }
}

// Shares its memory with accessibility_frame(): a difference returned here is not sent there
// again. The caller owns the events, which refer to interfaces held by Qt.
std::vector<std::unique_ptr<QAccessibleEvent>> accessibility_changes(QWindow& native)
{
    auto* root = dynamic_cast<WindowAccessible*>(QAccessible::queryAccessibleInterface(&native));
    return root ? root->changes() : std::vector<std::unique_ptr<QAccessibleEvent>> {};
}

} // namespace gui::detail
