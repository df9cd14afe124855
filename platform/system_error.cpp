/*
 * Looks up glibc's untranslated description of an errno value, or spells out its number.
 */
#include "platform/system_error.hpp"

#include <cstring>

namespace platform {

std::string system_error_text(int error)
{
    const char* text = ::strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

} // namespace platform
