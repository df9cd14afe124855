// The one script run inside a browser card's page: it reads the page as text with numbered items and acts
// on those numbers later. A function expression of (operation, arguments) whose value is a JSON text.
#pragma once

#include <string_view>

namespace canvas::browser::agent {

std::string_view page_script();

} // namespace canvas::browser::agent
