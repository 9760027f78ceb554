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

namespace {

std::string handler_head(const std::string& name) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=";
}

std::string handler_tail(const std::string& scheme) {
    return " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" + scheme + ";\n";
}

} // namespace

std::string scheme_handler_entry(const std::string& name, const std::string& exe,
                                 const std::string& scheme) {
    return handler_head(name) + desktop_exec_arg(exe) + handler_tail(scheme);
}

bool is_scheme_handler_entry(const std::string& text, const std::string& name,
                             const std::string& scheme) {
    std::string head = handler_head(name), tail = handler_tail(scheme);
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail))
        return false;
    std::string exec = text.substr(head.size(), text.size() - head.size() - tail.size());
    // One quoted argument on one line, as desktop_exec_arg writes it.
    return exec.size() >= 2 && exec.front() == '"' && exec.back() == '"' &&
           exec.find('\n') == std::string::npos;
}

} // namespace vesk
