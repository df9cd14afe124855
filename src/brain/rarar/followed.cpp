#include "brain/rarar/followed.hpp"

namespace rarar::lanes {

// Out of line, so that one object of this library holds the interface's virtual table.
Followed::~Followed() = default;

} // namespace rarar::lanes
