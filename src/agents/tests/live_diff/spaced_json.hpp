// Agent lines as another writer of the same JSON lays them out, for the readers' tests.
#pragma once

#include <string>
#include <string_view>

namespace live_diff::test {

/// The line with white space around every colon, after every comma and inside every bracket; the strings are
/// left as they are, so the line decodes to the same values.
inline std::string spaced_json(std::string_view line)
{
    std::string out;
    bool in_string = false;
    for (size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (in_string) {
            out += c;
            if (c == '\\' && at + 1 < line.size())
                out += line[++at];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        if (c == ':')
            out += " : ";
        else if (c == ',' || c == '{' || c == '[')
            out += std::string(1, c) + "\t";
        else if (c == '}' || c == ']')
            out += std::string(" ") + c;
        else
            out += c;
    }
    return out;
}

} // namespace live_diff::test
