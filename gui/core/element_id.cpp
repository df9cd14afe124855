/*
 * Spells an id as its name, its index, or both joined, as in "row-3".
 */
#include "gui/core/element_id.hpp"

namespace gui {

std::string ElementId::text() const
{
    if (!m_index)
        return m_name.str();
    if (m_name.empty())
        return std::to_string(*m_index);
    return m_name.str() + "-" + std::to_string(*m_index);
}

} // namespace gui
