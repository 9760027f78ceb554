// The server output reader: lines judged whole as UTF-8 however the reads split them.
#include "native/proc_child.hpp"
#include "native/proc_lines.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using vesk::proc::LineReader;
using Status = LineReader::Status;

// Text is put into a pipe, the write end is closed, and LineReader is then called until it has
// given every line. Each call answers with its own status, so a bad line does not stop the good
// one after it.
TEST(LineReader, EachLineIsJudgedWholeAcrossReads) {
    auto pipe = vesk::proc::make_pipe();
    ASSERT_TRUE(pipe);
    // The euro sign of the second line straddles the end of the first 8192-byte read.
    std::string across = std::string(LineReader::kBuffer - 5, 'a') + "\xE2\x82\xAC";
    // The four bytes of "ok\r\n" and the kBuffer - 5 letters make 8191, so E2 is the last byte of
    // the first read and 82 AC open the second.
    std::string text = "ok\r\n" + across + "\n\xC0\xAF\n\xE2\x82\nlast";
    ASSERT_EQ(::write(pipe->write.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    // "last" has no line feed; only the closed write end tells the reader that the line is
    // complete.
    pipe->write.reset();
    LineReader reader(pipe->read.get());
    std::string line;
    EXPECT_EQ(reader.next(line), Status::Line);
    EXPECT_EQ(line, "ok");
    EXPECT_EQ(reader.next(line), Status::Line);
    EXPECT_EQ(line, across);
    EXPECT_EQ(reader.next(line), Status::Invalid) << "overlong";
    EXPECT_EQ(reader.next(line), Status::Invalid) << "a character cut by the line feed";
    EXPECT_EQ(reader.next(line), Status::Line);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(reader.next(line), Status::End);
}

TEST(LineReader, KeepsWholeCharactersUpToItsCapAndSaysWhenItCut) {
    struct Case {
        std::string text, kept;
        bool cut;
    };
    // The cap is 4 bytes, counted before the carriage return is dropped: "abc\r" fits, "abcd\r"
    // counts as cut. The euro sign takes three bytes, so it fits after "a" but not after "ab",
    // where it goes as a whole.
    const Case cases[] = {
        {"abcd\n", "abcd", false},        {"abc\r\n", "abc", false},
        {"abcd\r\n", "abcd", true},       {"abcdef\n", "abcd", true},
        {"ab\xE2\x82\xAC\n", "ab", true}, {"a\xE2\x82\xAC\n", "a\xE2\x82\xAC", false},
        {"abcdef", "abcd", true},
    };
    for (const auto& c : cases) {
        auto pipe = vesk::proc::make_pipe();
        ASSERT_TRUE(pipe);
        ASSERT_EQ(::write(pipe->write.get(), c.text.data(), c.text.size()),
                  static_cast<ssize_t>(c.text.size()));
        pipe->write.reset();
        LineReader reader(pipe->read.get(), 4);
        std::string line;
        EXPECT_EQ(reader.next(line), Status::Line) << c.text;
        EXPECT_EQ(line, c.kept) << c.text;
        EXPECT_EQ(reader.cut(), c.cut) << c.text;
    }
}

} // namespace
