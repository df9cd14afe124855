/*
 * Offers the log's window kind by pointer, so KIND must outlive the use of it.
 */
#include "runtime_log/feature.hpp"

#include "registry/registry.hpp"
#include "registry/windows.hpp"
#include "runtime_log/runtime.hpp"

namespace runtime_log::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::WindowOffer { &runtime_log::KIND });
}

} // namespace runtime_log::feature
