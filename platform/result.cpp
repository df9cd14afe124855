/*
 * Builds and joins the chain of messages in an Error, which runs from the outermost sentence to
 * the deepest cause.
 */
#include "platform/result.hpp"

namespace platform {

Error::Error(std::string message)
    : m_chain { std::move(message) }
{
}

Error::Error(std::string message, Error cause)
    : m_chain { std::move(message) }
{
    // The cause's whole chain goes behind the new message, so nesting stays one flat list in
    // outermost-first order.
    m_chain.insert(m_chain.end(), std::make_move_iterator(cause.m_chain.begin()),
        std::make_move_iterator(cause.m_chain.end()));
}

std::string Error::text() const
{
    std::string joined = m_chain.front();
    for (size_t index = 1; index < m_chain.size(); ++index) {
        joined += ": ";
        joined += m_chain[index];
    }
    return joined;
}

Error Error::context(std::string outer) const&
{
    return Error(std::move(outer), *this);
}

Error Error::context(std::string outer) &&
{
    return Error(std::move(outer), std::move(*this));
}

} // namespace platform
