/*
 * Scans the program arguments for a help or version question and builds the text that answers it.
 * The two steps share only the Question value: a caller asks first, and an empty result means
 * there is nothing to answer. No state is kept, and nothing is printed here.
 */
#include "usage.hpp"

namespace vesk {

std::optional<Question> command_line_question(const std::vector<std::string>& args) {
    // The earliest match wins, so "--version --help" gives the version. Other arguments are
    // skipped, not rejected.
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") return Question::help;
        if (a == "--version") return Question::version;
    }
    return std::nullopt;
}

std::string command_line_answer(Question question, const AppContext& context,
                                std::string_view default_origin) {
    // Built before the branch because both answers contain it: alone for the version, and under
    // the usage line for help.
    std::string version = context.product_name + " " + context.version + "\n";
    if (question == Question::version) return version;
    return "Usage: " + context.short_name + " [--hidden] [veskai://LINK]\n\n" + version +
           context.description +
           ".\n\n"
           "Options:\n"
           "  --hidden        start without showing the main window (start at login uses it)\n"
           "  veskai://LINK   a link for the program, such as the answer of a sign-in; a copy\n"
           "                  already running takes it and this one ends\n"
           "  -h, --help      print this text and end\n"
           "  --version       print the name and version and end\n\n"
           "Environment:\n"
           "  VESKAI_ORIGIN        the service origin (default " +
           std::string(default_origin) +
           ")\n"
           "  VESKAI_SEARCH_URL    the browser pane's web search engine\n"
           "  VESKAI_PLUGIN_HOSTS  \"API-ADDRESS RAW-ADDRESS\": where plugins come from\n"
           "                       (default GitHub)\n"
           "  VESKAI_SMOKE=1       smoke test: wait for the page and the quick-entry box,\n"
           "                       print \"VESKAI_SMOKE OK ...\" or \"VESKAI_SMOKE FAIL ...\"\n"
           "                       and end\n";
}

} // namespace vesk
