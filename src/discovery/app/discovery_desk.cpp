/*
 * Routes events from the three discovery fields to the overlay they belong to, decides where focus
 * returns, and runs the settings search from query to flashed row. Text changes and Enter come in
 * through the field handlers, which pass find and palette work on and handle settings here.
 * Settings results are not stored: they are recomputed from the host's page and the field's
 * current text, so only the highlighted row's id is state.
 */
#include "discovery/app/discovery_desk.hpp"

#include "discovery/desktop_discovery/text.hpp"

namespace app {
namespace dd = desktop_discovery;

namespace {

constexpr auto SETTINGS_FLASH = std::chrono::milliseconds(1400);

} // namespace

std::string_view placeholder(DiscoveryField field)
{
    switch (field) {
    case DiscoveryField::Find:
        return "Find in chat\u2026";
    case DiscoveryField::GlobalSearch:
        return "Search chats, tasks, sessions, and commands";
    case DiscoveryField::SettingsSearch:
        return "Search settings\u2026";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

std::vector<size_t> settings_rows_for_query(const std::vector<SettingsEntry>& page, std::string_view query)
{
    // With titles "Font size", "Theme" and "Chat font", the query " FONT " becomes "font" and
    // yields positions 0 and 2.
    std::string needle = dd::ascii_lowercase(dd::trim_unicode(query));
    std::vector<size_t> rows;
    for (size_t position = 0; position < page.size(); ++position)
        if (needle.empty() || dd::ascii_lowercase(page[position].title).find(needle) != std::string::npos)
            rows.push_back(position);
    return rows;
}

// Keeps a reference, so the host must outlive the desk.
DiscoveryDesk::DiscoveryDesk(DiscoveryHost& host)
    : m_host(host)
{
}

void DiscoveryDesk::initialize_desktop_discovery()
{
    // Leaves `fields` empty, which settings_results() checks before it reads a field's text.
    if (m_host.measurement_run_active())
        return;
    for (DiscoveryField field :
        { DiscoveryField::Find, DiscoveryField::GlobalSearch, DiscoveryField::SettingsSearch }) {
        // Makes repeated calls harmless: a field already recorded is not created twice.
        if (fields.contains(field))
            continue;
        m_host.create_field(field, placeholder(field));
        fields.insert(field);
    }
}

std::optional<FocusRef> DiscoveryDesk::discovery_restore_focus() const
{
    std::optional<FocusRef> target;
    // An open overlay's saved focus wins over the current one, which may lie inside that overlay;
    // an overlay opened in its place can then still hand focus back to where the user started.
    if (find.surface)
        target = find_restore_focus ? find_restore_focus : m_host.focused();
    else if (global_search_open)
        target = global_search_restore_focus ? global_search_restore_focus : m_host.focused();
    else if (attention_open)
        target = attention_restore_focus ? attention_restore_focus : m_host.focused();
    else if (m_host.collaboration_or_popover_open())
        target = m_host.main_focus();
    else
        target = m_host.focused();
    return target ? target : m_host.main_focus();
}

void DiscoveryDesk::close_conflicting_top_level_overlays(TopLevelOverlay keep)
{
    close_own_overlays(keep);
    m_host.close_host_overlays(keep);
}

void DiscoveryDesk::close_own_overlays(TopLevelOverlay keep)
{
    if (keep != TopLevelOverlay::FindInChat)
        close_find_in_chat(false);
    if (keep != TopLevelOverlay::GlobalSearch)
        close_global_search(false);
    if (keep != TopLevelOverlay::Attention)
        close_attention(false);
    // A flash task still pending then finds no matching id and does nothing.
    if (keep != TopLevelOverlay::Settings)
        settings_highlight.reset();
}

void DiscoveryDesk::field_text_changed(DiscoveryField field)
{
    switch (field) {
    case DiscoveryField::Find:
        update_find_query();
        return;
    case DiscoveryField::GlobalSearch:
        update_global_search_query();
        return;
    case DiscoveryField::SettingsSearch:
        settings_highlight.reset();
        m_host.repaint();
        return;
    }
}

void DiscoveryDesk::field_enter(DiscoveryField field, bool shift)
{
    switch (field) {
    case DiscoveryField::Find:
        advance_find(!shift);
        return;
    case DiscoveryField::GlobalSearch:
        if (!shift)
            activate_selected_palette_entry();
        return;
    case DiscoveryField::SettingsSearch:
        if (shift)
            return;
        // Enter takes the first match in page order; with no match it does nothing.
        if (auto rows = settings_results(); !rows.empty())
            select_settings_result(rows.front());
        return;
    }
}

std::vector<size_t> DiscoveryDesk::settings_results() const
{
    std::vector<SettingsEntry> page = m_host.settings_page();
    if (!fields.contains(DiscoveryField::SettingsSearch))
        return settings_rows_for_query(page, "");
    return settings_rows_for_query(page, m_host.field_text(DiscoveryField::SettingsSearch));
}

void DiscoveryDesk::select_settings_result(size_t page_position)
{
    std::vector<SettingsEntry> page = m_host.settings_page();
    // The page is fetched anew, so a position from an earlier list may be past its end.
    if (page_position >= page.size())
        return;
    // Copied because the delayed task outlives the local `page`.
    std::string row = page[page_position].id;
    settings_highlight = row;
    m_host.scroll_settings_to(page_position);
    // A flash ends 1.4 s after it began unless another row took over; the same row chosen again does not
    // extend it.
    m_host.schedule(SETTINGS_FLASH, [row](DiscoveryDesk& desk) {
        // If row A is chosen at 0 ms and B at 500 ms, A's task at 1400 ms leaves B lit, and B's
        // own clears it at 1900 ms.
        if (desk.settings_highlight != row)
            return;
        desk.settings_highlight.reset();
        desk.m_host.repaint();
    });
    m_host.repaint();
}

} // namespace app
