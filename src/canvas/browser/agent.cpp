/*
 * Classifies a client once, when its record is built, and derives the name shown for it from that.
 */
#include "canvas/browser/agent.hpp"

#include "orvilan_canvas_core/text.hpp"

namespace canvas::browser::agent {

namespace {

constexpr size_t MAX_NAME = 24;

} // namespace

By By::of(std::string client)
{
    // Read before the move on the next line, which leaves `client` without a dependable value.
    access::Who who = access::who_of(client);
    return By { std::move(client), who };
}

std::string By::name() const
{
    namespace text = orvilan_canvas_core::text;
    if (who != access::Who::Other)
        return std::string(access::display_name(who));
    std::u32string name(text::trimmed(std::u32string_view(text::decode(client))));
    name.resize(std::min(name.size(), MAX_NAME));
    return name.empty() ? "An agent" : text::encode(name);
}

} // namespace canvas::browser::agent
