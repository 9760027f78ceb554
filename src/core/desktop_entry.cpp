#include "desktop_entry.hpp"

namespace vesk {

std::string desktop_exec_arg(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%'; // a field code otherwise
        quoted += c;
    }
    quoted += '"';
    // The value is a string of the file format, which escapes backslashes and line ends once more.
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace vesk
