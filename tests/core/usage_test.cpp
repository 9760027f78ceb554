/*
 * Checks how the command line is searched for a help or version question, and what text answers
 * each. The search gives an optional Question, which the answer function turns into text with the
 * program's context and default origin.
 */
#include "core/usage.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Usage, TheFirstQuestionAmongTheArgumentsWins) {
    struct Case {
        std::vector<std::string> args;
        std::optional<Question> want;
    };
    // An argument counts only as a whole and in exact case, so --help inside a link is no
    // question. With both questions present, the position decides: --version before --help gives
    // version.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--hidden"}, std::nullopt},
        {{"veskai://desktop-auth?state=1&it=--help"}, std::nullopt},
        {{"--helpx", "-help", "help", "--Version"}, std::nullopt},
        {{"--help"}, Question::help},
        {{"-h"}, Question::help},
        {{"--version"}, Question::version},
        {{"--hidden", "--version", "--help"}, Question::version},
        {{"veskai://x", "--help", "--version"}, Question::help},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(command_line_question(c.args), c.want) << shown;
    }
}

TEST(Usage, AnswersNameTheProgramItsVersionAndEveryOption) {
    AppContext context = build_context(generated_context_data(), "https://svc.example");
    EXPECT_EQ(command_line_answer(Question::version, context, "http://127.0.0.1:1"),
              "vesk AI 1.2.4\n");
    std::string help = command_line_answer(Question::help, context, "http://127.0.0.1:1");
    // rfind with start 0 can match only at the beginning, so 0 means the help text opens with
    // exactly these lines.
    EXPECT_EQ(help.rfind("Usage: vesk-ai [--hidden] [veskai://LINK]\n\nvesk AI 1.2.4\n", 0), 0u)
        << help;
    // The address in brackets is the third argument of the call above.
    for (const char* part : {"--hidden", "veskai://LINK", "--help", "--version", "VESKAI_ORIGIN",
                             "(default http://127.0.0.1:1)", "VESKAI_SMOKE=1"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(help.back(), '\n');
}

} // namespace
} // namespace vesk
