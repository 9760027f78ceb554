// The file commands on temporary trees: listing order and limits, read limits and binary
// detection, data addresses, writes, folders, removal and renaming, and the safe forms (no
// blocking on pipes, no escape through links, no half-written files).
#include "tools_fixture.hpp"

#include "native/files.hpp"
#include "native/roots.hpp"
#include "native/sys.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <csignal>

using namespace tools_test;
using namespace vesk::native;

namespace {

// Each test has a temporary tree in which only "code" is granted, so any other path in the tree
// serves as an outside one.
class FileCommands : public Tools {
  protected:
    FileCommands() { grant({"code"}); }
    std::string code(const std::string& rel = "") {
        return rel.empty() ? tree.path("code") : tree.path("code/" + rel);
    }
    static std::string ok_text(const vesk::Result& r) {
        return r.is_ok() ? r.value().dump() : "error: " + r.error();
    }
    // An unexpected success is turned into text as well, so a comparison fails with a readable
    // value instead of asking a good result for its error.
    static std::string error_of(const vesk::Result& r) {
        return r.is_ok() ? "ok: " + r.value().dump() : r.error();
    }
    // Expects a successful listing; the caller has to check that where it is in doubt.
    std::vector<std::string> names(const vesk::Result& r) {
        std::vector<std::string> out;
        for (auto& item : r.value()["items"])
            out.push_back(item["name"]);
        return out;
    }
};

// The system's order of a folder's entries.
std::vector<std::string> system_order(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    // readdir also reports the folder itself and its parent, which a listing leaves out.
    while (dirent* e = readdir(d))
        if (std::string n = e->d_name; n != "." && n != "..") out.push_back(n);
    closedir(d);
    return out;
}

} // namespace

TEST_F(FileCommands, ListSortsFoldersFirstThenByLowerCasedName) {
    tree.write("code/alpha", "a");
    tree.mkdir("code/zeta");
    tree.write("code/a_b", "");
    tree.write("code/ab", "");
    tree.write("code/.hidden", "");
    tree.write("code/Beta", "");
    tree.mkdir("code/Yak");
    auto r = fs_list(native, code());
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value()["path"], code());
    // The underscore sorts before the small letters but after the capitals, so a_b ahead of ab
    // shows that names are compared in lower case and not in upper case.
    EXPECT_EQ(names(r),
              (std::vector<std::string>{"Yak", "zeta", ".hidden", "a_b", "ab", "alpha", "Beta"}));
}

TEST_F(FileCommands, ListKeepsTheSystemOrderOfNamesThatCompareEqual) {
    for (auto n : {"Apple", "apple", "APPLE", "aPPle"})
        tree.write(std::string("code/") + n, "");
    auto r = fs_list(native, code());
    // All four names become "apple" when compared, so the sort has to be stable. The expected
    // order is read from the folder because it differs between file systems.
    EXPECT_EQ(names(r), system_order(code()));
}

TEST_F(FileCommands, ListItemsCarryTheirOwnStatus) {
    tree.write("code/f.txt", "12345");
    tree.mkdir("code/dir");
    tree.link(code("dir"), "code/dir-link");
    tree.write("code/bad\xff"
               "name",
               "");
    // The access time is left alone. The other entry is 1700000000 seconds and 250 million
    // nanoseconds, which must come out as 1700000000250 milliseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    utimensat(AT_FDCWD, code("f.txt").c_str(), times, 0);
    auto r = fs_list(native, code());
    ASSERT_TRUE(r.is_ok());
    std::map<std::string, Json> by;
    for (auto& item : r.value()["items"])
        by[item["name"]] = item;
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(by["f.txt"].dump(), R"({"name":"f.txt","dir":false,"size":5,"mtime":1700000000250})");
    EXPECT_TRUE(by["dir"]["dir"]);
    EXPECT_FALSE(by["dir-link"]["dir"]) << "a link is never a folder here";
    // The size is that of the link itself, which is the length of the path it holds, and not that
    // of the folder behind it.
    EXPECT_EQ(by["dir-link"]["size"], code("dir").size());
    // The byte that is not valid UTF-8 is replaced, since JSON text cannot carry it.
    EXPECT_TRUE(by.count("bad\xEF\xBF\xBDname"));
    EXPECT_EQ(r.value().begin().key(), "path");
}

TEST_F(FileCommands, ListStopsAtFiveThousandWithoutSaying) {
    tree.mkdir("code/many");
    for (int i = 0; i < 6000; ++i) {
        int fd =
            open(code("many/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // Closed inside the loop, because 6000 open files would exceed a common limit on
        // descriptors.
        close(fd);
    }
    auto r = fs_list(native, code("many"));
    ASSERT_TRUE(r.is_ok());
    auto listed = names(r);
    EXPECT_EQ(listed.size(), 5000u);
    auto first = system_order(code("many"));
    // The cut comes before the sort: entry 5001 in the system's order is left out even if its name
    // would sort first.
    first.resize(5000);
    std::sort(first.begin(), first.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, first) << "the first 5000 in the system's order, then sorted";
    // Just the path and the items: no extra key tells the caller that entries were left out.
    EXPECT_EQ(r.value().size(), 2u);
}

TEST_F(FileCommands, ListFailuresAreTheGatesOrTheSystems) {
    tree.write("code/file", "x");
    // A path that passes the gate but cannot be listed gives the system's message with its number.
    // The gate's refusals below have texts of their own.
    EXPECT_EQ(error_of(fs_list(native, code("file"))), "Not a directory (os error 20)");
    EXPECT_EQ(error_of(fs_list(native, code("missing"))), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of(fs_list(native, "relative")), kNotAbsolute);
    EXPECT_EQ(error_of(fs_list(native, tree.path("elsewhere"))), tree.path("elsewhere") + kOutside);
}

TEST_F(FileCommands, ReadLimits) {
    tree.write("code/big.txt", std::string(1000000, 'a'));
    auto r = fs_read(native, code("big.txt"), std::nullopt);
    ASSERT_TRUE(r.is_ok());
    // Without a limit from the caller 400000 bytes are read, while size still tells the length of
    // the whole file.
    EXPECT_EQ(r.value()["text"].get<std::string>().size(), 400000u);
    EXPECT_TRUE(r.value()["truncated"]);
    EXPECT_EQ(r.value()["size"], 1000000);
    tree.write("code/huge.txt", std::string(4500000, 'b'));
    // A requested limit is itself capped, so asking for 5000000 gives 4000000 of the 4500000
    // bytes.
    r = fs_read(native, code("huge.txt"), 5000000);
    EXPECT_EQ(r.value()["text"].get<std::string>().size(), 4000000u);
    EXPECT_TRUE(r.value()["truncated"]);
    // The limit equals the file's size here, so everything is read and nothing counts as cut.
    r = fs_read(native, code("big.txt"), 1000000);
    EXPECT_FALSE(r.value()["truncated"]);
    // Zero is taken as a real limit and not as a missing one: no text is given, and the file
    // counts as cut.
    r = fs_read(native, code("big.txt"), 0);
    EXPECT_EQ(r.value()["text"], "");
    EXPECT_TRUE(r.value()["truncated"]);
}

TEST_F(FileCommands, ReadFindsBinaryInTheFirstEightThousandBytes) {
    std::string at7999(9000, 'x'), at8000(9000, 'x');
    // Index 7999 is the last of the first 8000 bytes and index 8000 the first beyond them. Only
    // the former makes the file binary; the latter is read as text, zero byte included.
    at7999[7999] = '\0';
    at8000[8000] = '\0';
    tree.write("code/a.bin", at7999);
    tree.write("code/b.bin", at8000);
    auto a = fs_read(native, code("a.bin"), std::nullopt);
    EXPECT_TRUE(a.value()["binary"]);
    EXPECT_EQ(a.value()["text"], "");
    auto b = fs_read(native, code("b.bin"), std::nullopt);
    EXPECT_FALSE(b.value()["binary"]);
    EXPECT_EQ(b.value()["text"].get<std::string>().size(), 9000u);
    // The length is given because a string built from the literal alone would end at the zero
    // byte. It also shows that a file shorter than 8000 bytes is still searched.
    tree.write("code/short.bin", std::string("ab\0cd", 5));
    EXPECT_TRUE(fs_read(native, code("short.bin"), std::nullopt).value()["binary"]);
}

TEST_F(FileCommands, ReadEmptyFileAndKeyOrder) {
    tree.write("code/empty", "");
    auto r = fs_read(native, code("empty"), std::nullopt);
    ASSERT_TRUE(r.is_ok());
    std::vector<std::string> keys;
    for (auto it = r.value().begin(); it != r.value().end(); ++it)
        keys.push_back(it.key());
    // The order is part of what is checked, so a key added in the middle would fail here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"path", "size", "mtime", "binary", "truncated", "text"}));
    EXPECT_EQ(r.value()["text"], "");
    EXPECT_FALSE(r.value()["binary"]);
    EXPECT_FALSE(r.value()["truncated"]);
}

TEST_F(FileCommands, ReadDecodesLossilyAndACutCharacterBecomesOneReplacement) {
    tree.write("code/t.txt", "ab\xC3\xA9\xff");
    EXPECT_EQ(fs_read(native, code("t.txt"), std::nullopt).value()["text"],
              "ab\xC3\xA9\xEF\xBF\xBD");
    // The limit counts bytes. Three bytes are a, b and the first half of é, which alone becomes
    // one replacement character.
    EXPECT_EQ(fs_read(native, code("t.txt"), 3).value()["text"], "ab\xEF\xBF\xBD");
}

TEST_F(FileCommands, ReadRefusesFoldersPipesAndDevicesWithoutBlocking) {
    tree.mkdir("code/dir");
    EXPECT_EQ(error_of(fs_read(native, code("dir"), std::nullopt)), kIsFolder);
    // Opening a pipe for reading normally waits for a writer, and there is none here. If the
    // command blocked, the test would hang at the next line.
    ASSERT_EQ(mkfifo(code("pipe").c_str(), 0600), 0);
    EXPECT_EQ(error_of(fs_read(native, code("pipe"), std::nullopt)), kNotRegular);
    EXPECT_EQ(error_of(fs_read_data(native, code("pipe"))), kNotRegular);
    tree.link("/dev/zero", "code/zero");
    EXPECT_EQ(error_of(fs_read(native, code("zero"), std::nullopt)), code("zero") + kOutside)
        << "it resolves outside";
    // With /dev granted the gate lets the path through, so the refusal now has to come from the
    // kind of file. Otherwise reading /dev/zero would find no end.
    save_roots(native, {code(), "/dev"});
    EXPECT_EQ(error_of(fs_read(native, "/dev/zero", std::nullopt)), kNotRegular);
    EXPECT_EQ(error_of(fs_read(native, code("missing"), std::nullopt)),
              "No such file or directory (os error 2)");
}

TEST_F(FileCommands, ReadFollowsLinksThatStayInside) {
    tree.write("code/real.txt", "real");
    tree.link("real.txt", "code/alias.txt");
    auto r = fs_read(native, code("alias.txt"), std::nullopt);
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value()["text"], "real");
    // The answer names the file the link leads to, and not the path that was asked for.
    EXPECT_EQ(r.value()["path"], code("real.txt"));
}

TEST_F(FileCommands, ReadDataGivesMediaTypesByExtension) {
    tree.write("code/photo.JPG", "hello");
    tree.write("code/notes.txt", "hi!");
    tree.write("code/empty.png", "");
    tree.write("code/.png", "x");
    tree.write("code/a.tar.SvG", "ab");
    // The extension is matched without regard to case: .JPG gives the same type as .jpg.
    EXPECT_EQ(fs_read_data(native, code("photo.JPG")).value(), "data:image/jpeg;base64,aGVsbG8=");
    EXPECT_EQ(fs_read_data(native, code("notes.txt")).value(),
              "data:application/octet-stream;base64,aGkh");
    EXPECT_EQ(fs_read_data(native, code("empty.png")).value(), "data:image/png;base64,");
    // A name whose only dot is its first character has no extension, whereas "..png" in the table
    // below has one.
    EXPECT_EQ(fs_read_data(native, code(".png")).value(),
              "data:application/octet-stream;base64,eA==");
    // The last dot decides, so .tar has no part in the choice.
    EXPECT_EQ(fs_read_data(native, code("a.tar.SvG")).value(), "data:image/svg+xml;base64,YWI=");
    for (auto [name, type] :
         std::vector<std::pair<std::string, std::string>>{{"a.png", "image/png"},
                                                          {"a.jpeg", "image/jpeg"},
                                                          {"a.gif", "image/gif"},
                                                          {"a.webp", "image/webp"},
                                                          {"a.bmp", "image/bmp"},
                                                          {"a.ico", "image/x-icon"},
                                                          {"a.pdf", "application/pdf"},
                                                          {"a.", "application/octet-stream"},
                                                          {"noext", "application/octet-stream"},
                                                          {"..png", "image/png"}})
        EXPECT_EQ(media_type(name), type) << name;
}

TEST_F(FileCommands, ReadDataRefusesOverTwelveMillionBytes) {
    for (auto [name, size] : {std::pair{"exact", 12000000}, std::pair{"over", 12000001}}) {
        int fd = open(code(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // ftruncate sets the length without writing any data, so the big files are made quickly
        // and take hardly any disk space.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    EXPECT_EQ(error_of(fs_read_data(native, code("over"))), kTooBig);
    auto exact = fs_read_data(native, code("exact"));
    ASSERT_TRUE(exact.is_ok());
    // Base64 turns every 3 bytes into 4 characters: 12000000 / 3 × 4 is 16000000, with no padding.
    EXPECT_EQ(exact.value().get<std::string>().size(),
              std::string("data:application/octet-stream;base64,").size() + 16000000);
    tree.mkdir("code/dir");
    // Here a folder gives the system's message, unlike fs_read, which has its own text for it.
    EXPECT_EQ(error_of(fs_read_data(native, code("dir"))), "Is a directory (os error 21)");
}

TEST_F(FileCommands, WriteCreatesFoldersAndReportsCreatedAndBytes) {
    auto r = fs_write(native, code("new/deeper/file.txt"), "\xC3\xA9");
    ASSERT_TRUE(r.is_ok()) << r.error();
    struct stat st;
    ASSERT_EQ(stat(code("new/deeper/file.txt").c_str(), &st), 0);
    // The size counts bytes, so the single é makes 2. The time must be the one the file has on
    // disk.
    EXPECT_EQ(r.value().dump(), Json({{"path", code("new/deeper/file.txt")},
                                      {"created", true},
                                      {"size", 2},
                                      {"mtime", mtime_ms(st)}})
                                    .dump());
    EXPECT_EQ(tree.read("code/new/deeper/file.txt"), "\xC3\xA9");
    r = fs_write(native, code("new/deeper/file.txt"), "second");
    EXPECT_FALSE(r.value()["created"]);
    EXPECT_EQ(tree.read("code/new/deeper/file.txt"), "second");
    // An existing folder is refused as a target, and so is the granted folder itself.
    EXPECT_EQ(error_of(fs_write(native, code("new"), "x")), kIsFolder);
    EXPECT_EQ(error_of(fs_write(native, code(), "x")), kIsFolder);
}

TEST_F(FileCommands, WriteKeepsTheModeAndLeavesNothingBeside) {
    tree.write("code/run.sh", "old");
    // An unusual mode, so that neither a default nor the umask could produce it by chance.
    chmod(code("run.sh").c_str(), 0751);
    ASSERT_TRUE(fs_write(native, code("run.sh"), "new").is_ok());
    struct stat st;
    stat(code("run.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // A temporary file used for the write must be gone once the call returns.
    EXPECT_EQ(system_order(code()), std::vector<std::string>{"run.sh"});
    ASSERT_TRUE(fs_write(native, code("fresh"), "x").is_ok());
    stat(code("fresh").c_str(), &st);
    // umask can be read only by setting it, so it is cleared and put back at once. A new file gets
    // 0666 without the masked bits, as an ordinary create would give it.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

TEST_F(FileCommands, WriteWithExecSetsOrClearsOnlyTheRunBits) {
    // The mask is fixed so the expected modes are known: 0777 without 022 is 0755, and 0666
    // without it is 0644. It belongs to the whole process, so the old one is put back at the end.
    mode_t mask = umask(022);
    struct stat st;
    ASSERT_TRUE(fs_write(native, code("tool.sh"), "#!/bin/sh\n", true).is_ok());
    stat(code("tool.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_TRUE(fs_write(native, code("data.txt"), "x", false).is_ok());
    stat(code("data.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // An existing file: run bits follow the read bits, set-id bits never come along.
    tree.write("code/old.sh", "old");
    // Both set-id bits, with read and write for the owner and read for the group. Those two may
    // read, so those two get the run bit: 0640 becomes 0750, and others get nothing.
    chmod(code("old.sh").c_str(), 06640);
    ASSERT_TRUE(fs_write(native, code("old.sh"), "new", true).is_ok());
    stat(code("old.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_TRUE(fs_write(native, code("old.sh"), "newer", false).is_ok());
    stat(code("old.sh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    umask(mask);
}

TEST_F(FileCommands, WriteThroughADanglingLinkCreatesNothingOutside) {
    std::string outside = tree.path("outside-target.txt");
    // The target does not exist, so an ordinary create would follow the link and make the file
    // outside the granted folder.
    tree.link(outside, "code/dangling");
    tree.link("/nonexistent-vesk-dir/sub", "code/dangling-dir");
    auto r = fs_write(native, code("dangling"), "escape");
    EXPECT_FALSE(r.is_ok());
    EXPECT_FALSE(tree.exists("outside-target.txt"));
    // The refused write must also leave the link as it was, not replace it with a file.
    EXPECT_TRUE(fs::is_symlink(code("dangling")));
    // Here the link stands in the middle of the path, so creating the missing parent folders must
    // not go through it either. fs_mkdir is held to the same rule.
    r = fs_write(native, code("dangling-dir/x/file.txt"), "escape");
    EXPECT_FALSE(r.is_ok());
    EXPECT_FALSE(fs::exists("/nonexistent-vesk-dir"));
    EXPECT_FALSE(fs_mkdir(native, code("dangling-dir/x")).is_ok());
}

TEST_F(FileCommands, WriteThroughALinkInsideReplacesItsTarget) {
    tree.write("code/real.txt", "old");
    tree.link("real.txt", "code/alias.txt");
    auto r = fs_write(native, code("alias.txt"), "new");
    ASSERT_TRUE(r.is_ok()) << r.error();
    // The new content goes to the resolved path. Renaming a new file over the link's own name
    // would have turned the link into a plain file and left real.txt old.
    EXPECT_EQ(r.value()["path"], code("real.txt"));
    EXPECT_EQ(tree.read("code/real.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(code("alias.txt")));
}

TEST_F(FileCommands, FailedWriteKeepsTheOldContent) {
    tree.write("code/keep.txt", "precious");
    // A file-size limit makes the write fail part way, as a full disk would.
    auto write_under_limit = [&] {
        // By default the signal for an exceeded size limit ends the process. Ignored, it lets the
        // write return error 27, which the command can then report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4, 4};
        // Four bytes are fewer than the new text needs. The old text is longer than that but is
        // not written again, so it can stay intact.
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = fs_write(native, code("keep.txt"), "a much longer text than four bytes");
        bool kept = tree.read("code/keep.txt") == "precious";
        // One entry means that the half-written file was removed as well.
        bool clean = system_order(code()).size() == 1;
        // _Exit skips destructors and exit handlers, so the child process does not clean up the
        // tree that the parent still uses. Code 0 means that all the conditions held.
        std::_Exit(!r.is_ok() && r.error() == "File too large (os error 27)" && kept && clean ? 0
                                                                                              : 1);
    };
    // The body runs in a child process, which keeps the size limit and the ignored signal away
    // from the other tests.
    EXPECT_EXIT(write_under_limit(), ::testing::ExitedWithCode(0), "");
    // Opening a pipe for writing normally waits for a reader, so the command has to refuse it
    // without blocking.
    ASSERT_EQ(mkfifo(code("fifo").c_str(), 0600), 0);
    EXPECT_EQ(error_of(fs_write(native, code("fifo"), "x")), kNotRegular);
}

// The capabilities in effect on this thread, as the kernel shows them.
static std::string effective_caps() {
    // Linux keeps capabilities per thread, so the thread's own status is read and not that of the
    // process.
    std::ifstream f("/proc/thread-self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("CapEff:", 0) == 0) return line;
    return "";
}

TEST_F(FileCommands, WriteRefusesAFileThePersonCannotWriteEvenAsRoot) {
    // Tests run as root in CI, where the kernel would let the write through: the modes must
    // count all the same.
    struct Case {
        mode_t mode;
        bool written;
    };
    // What counts is the owner's write bit. Mode 0200 can be written though not read, so the write
    // must not depend on reading the old content.
    for (Case c : {Case{0444, false}, Case{0400, false}, Case{0644, true}, Case{0200, true}}) {
        // The mode is shown in decimal when a check fails: 0444 appears as 292.
        SCOPED_TRACE(c.mode);
        tree.write("code/f.txt", "old");
        ASSERT_EQ(chmod(code("f.txt").c_str(), c.mode), 0);
        std::string caps = effective_caps();
        auto r = fs_write(native, code("f.txt"), "new");
        // Whatever the write changes in the thread's capabilities has to be undone before it
        // returns, whether it succeeded or was refused. Later calls on this thread would otherwise
        // run with different rights.
        EXPECT_EQ(effective_caps(), caps);
        // Made readable again, because a file with mode 0200 could not be read back for the checks
        // below.
        chmod(code("f.txt").c_str(), 0600);
        if (c.written) {
            EXPECT_TRUE(r.is_ok()) << r.error();
            EXPECT_EQ(tree.read("code/f.txt"), "new");
        } else {
            EXPECT_EQ(error_of(r), "Permission denied (os error 13)");
            EXPECT_EQ(tree.read("code/f.txt"), "old");
        }
        EXPECT_EQ(system_order(code()), std::vector<std::string>{"f.txt"});
        fs::remove(code("f.txt"));
    }
}

TEST_F(FileCommands, WriteToAFileWithTwoNamesReachesBoth) {
    tree.write("code/a.txt", "the old and longer content");
    // A second name for the same file, placed outside the granted folder. Renaming a new file over
    // a.txt would leave this name with the old content, so the write has to go into the existing
    // file.
    ASSERT_EQ(::link(code("a.txt").c_str(), tree.path("other-name.txt").c_str()), 0);
    chmod(code("a.txt").c_str(), 0640);
    // Each text tests another length: shorter than before, where the old tail must be cut off,
    // then empty, then longer.
    for (std::string text : {"new", "", "a text longer than anything before it"}) {
        auto r = fs_write(native, code("a.txt"), text);
        ASSERT_TRUE(r.is_ok()) << r.error();
        EXPECT_EQ(tree.read("code/a.txt"), text);
        EXPECT_EQ(tree.read("other-name.txt"), text);
    }
    struct stat st;
    stat(code("a.txt").c_str(), &st);
    // Still two names for one file, so the link between them was not broken.
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(system_order(code()), std::vector<std::string>{"a.txt"});
}

TEST_F(FileCommands, WriteAnswersTheTimeItsOwnWriteLeft) {
    // Both ways of writing: a new file renamed over the old one, and in place for two names.
    for (bool two_names : {false, true}) {
        SCOPED_TRACE(two_names ? "in place" : "renamed over");
        tree.write("code/a.txt", "old");
        if (two_names) {
            ASSERT_EQ(::link(code("a.txt").c_str(), tree.path("b.txt").c_str()), 0);
        }
        // Dated far back, so a time taken before the write (or kept from the old file) shows.
        timespec back[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, code("a.txt").c_str(), back, 0), 0);
        auto r = fs_write(native, code("a.txt"), "new");
        ASSERT_TRUE(r.is_ok()) << r.error();
        struct stat st;
        ASSERT_EQ(stat(code("a.txt").c_str(), &st), 0);
        // The file was dated back to 1000000000 seconds, which is 1000000000000 milliseconds. A
        // larger number shows that the write left a new time.
        EXPECT_GT(mtime_ms(st), 1000000000000u);
        EXPECT_EQ(r.value()["mtime"], mtime_ms(st));
        // The same number fs_read and fs_list give for the file.
        EXPECT_EQ(r.value()["mtime"], fs_read(native, code("a.txt"), 1).value()["mtime"]);
        EXPECT_EQ(r.value()["size"], 3);
        fs::remove(code("a.txt"));
        // In the first round there is no such file; remove then just returns false.
        fs::remove(tree.path("b.txt"));
    }
}

TEST_F(FileCommands, MakeFolders) {
    EXPECT_TRUE(fs_mkdir(native, code("a/b/c")).is_ok());
    EXPECT_TRUE(fs::is_directory(code("a/b/c")));
    // Making a folder that is already there succeeds, and so does naming the granted folder
    // itself.
    EXPECT_TRUE(fs_mkdir(native, code("a/b/c")).is_ok());
    EXPECT_TRUE(fs_mkdir(native, code()).is_ok());
    tree.write("code/file", "");
    EXPECT_EQ(error_of(fs_mkdir(native, code("file"))), "File exists (os error 17)");
    // With a file in the middle of the path the system's message differs from the one for a file
    // at its end: 20 instead of 17.
    EXPECT_EQ(error_of(fs_mkdir(native, code("file/sub"))), "Not a directory (os error 20)");
}

TEST_F(FileCommands, RemoveFilesButNeverFolders) {
    tree.write("code/f.txt", "x");
    EXPECT_TRUE(fs_remove(native, code("f.txt")).is_ok());
    EXPECT_FALSE(tree.exists("code/f.txt"));
    EXPECT_EQ(error_of(fs_remove(native, code("f.txt"))), "No such file or directory (os error 2)");
    tree.mkdir("code/dir");
    EXPECT_EQ(error_of(fs_remove(native, code("dir"))), kNoFolderDelete);
    // The granted folder gets the same refusal as a folder inside it.
    EXPECT_EQ(error_of(fs_remove(native, code())), kNoFolderDelete);
    EXPECT_TRUE(fs::is_directory(code("dir")));
}

TEST_F(FileCommands, RemoveActsOnALinkNotItsTarget) {
    tree.mkdir("code/dir");
    tree.write("code/dir/inner.txt", "i");
    tree.link(code("dir"), "code/dir-link");
    tree.write("secret.txt", "s");
    tree.link(tree.path("secret.txt"), "code/secret-link");
    // The link leads to a folder, but it is not one itself, so the refusal for folders does not
    // apply. The folder and its content stay.
    EXPECT_TRUE(fs_remove(native, code("dir-link")).is_ok());
    EXPECT_FALSE(tree.exists("code/dir-link"));
    EXPECT_TRUE(tree.exists("code/dir/inner.txt"));
    // The link's target lies outside the granted folder. Removing the link is still allowed,
    // because the entry that goes is inside.
    EXPECT_TRUE(fs_remove(native, code("secret-link")).is_ok());
    EXPECT_TRUE(tree.exists("secret.txt"));
    // A link that leads nowhere can be removed as well, so its target need not exist.
    tree.link("/nowhere", "code/dangling");
    EXPECT_TRUE(fs_remove(native, code("dangling")).is_ok());
}

TEST_F(FileCommands, RenameRefusesAnExistingTarget) {
    tree.write("code/a", "a");
    tree.write("code/b", "b");
    tree.mkdir("code/d");
    tree.link("/nowhere", "code/dangling");
    // The system's plain rename would silently replace b, so the command has to refuse an existing
    // target explicitly.
    EXPECT_EQ(error_of(fs_rename(native, code("a"), code("b"))), kAlreadyThere);
    EXPECT_EQ(error_of(fs_rename(native, code("a"), code("d"))), kAlreadyThere);
    EXPECT_EQ(error_of(fs_rename(native, code("a"), code("a"))), kAlreadyThere);
    // The link counts as present although its target is missing, so the check has to look at the
    // link itself.
    EXPECT_EQ(error_of(fs_rename(native, code("a"), code("dangling"))), kAlreadyThere);
    // Both ends are wrong here. The existing target is reported, not the missing source.
    EXPECT_EQ(error_of(fs_rename(native, code("missing"), code("b"))), kAlreadyThere);
    EXPECT_EQ(tree.read("code/b"), "b");
}

TEST_F(FileCommands, RenameMovesFilesFoldersAndLinksThemselves) {
    tree.write("code/a", "a");
    EXPECT_TRUE(fs_rename(native, code("a"), code("renamed")).is_ok());
    EXPECT_EQ(tree.read("code/renamed"), "a");
    tree.write("code/dir/x", "x");
    EXPECT_TRUE(fs_rename(native, code("dir"), code("moved")).is_ok());
    EXPECT_EQ(tree.read("code/moved/x"), "x");
    // A relative link, so it still leads to the folder after a rename within the same parent.
    tree.link("moved", "code/link");
    EXPECT_TRUE(fs_rename(native, code("link"), code("link2")).is_ok());
    EXPECT_TRUE(fs::is_symlink(code("link2")));
    // The folder behind the link keeps its name and its kind: the link was renamed, not its
    // target.
    EXPECT_TRUE(fs::is_directory(code("moved")) && !fs::is_symlink(code("moved")));
    EXPECT_EQ(error_of(fs_rename(native, code("missing"), code("z"))),
              "No such file or directory (os error 2)");
    EXPECT_EQ(error_of(fs_rename(native, code("renamed"), code("no-dir/z"))),
              "No such file or directory (os error 2)");
    // A folder cannot be moved into itself; the system refuses that with number 22.
    EXPECT_EQ(error_of(fs_rename(native, code("moved"), code("moved/inside"))),
              "Invalid argument (os error 22)");
}

TEST_F(FileCommands, RenameReportsTheFirstRefusal) {
    tree.write("code/a", "a");
    std::string out1 = tree.path("o1"), out2 = tree.path("o2");
    // Both paths are outside, and the message names the source because it is checked first.
    EXPECT_EQ(error_of(fs_rename(native, out1, out2)), out1 + kOutside);
    EXPECT_EQ(error_of(fs_rename(native, code("a"), out2)), out2 + kOutside);
    // Each path has a fault of its own. The answer is again about the source, and the next line
    // shows the target's refusal once the source is in order.
    EXPECT_EQ(error_of(fs_rename(native, "x", code("../b"))), kNotAbsolute);
    EXPECT_EQ(error_of(fs_rename(native, code("a"), code("../b"))), kDotDot);
    EXPECT_TRUE(tree.exists("code/a"));
}

TEST_F(FileCommands, RenameBetweenGrantedFolders) {
    // Both ends of a rename have to be granted; neither needs to be in the same granted folder as
    // the other.
    grant({"code", "other"});
    tree.write("code/a", "a");
    EXPECT_TRUE(fs_rename(native, code("a"), tree.path("other/a")).is_ok());
    EXPECT_EQ(tree.read("other/a"), "a");
}

TEST_F(FileCommands, OpeningBelowAFolderNeverFollowsALink) {
    tree.write("code/a/b/file", "f");
    tree.link("..", "code/a/up");
    tree.link("/etc", "code/a/abs");
    tree.link("b", "code/a/rel");
    Fd root(open(code().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Two ways of opening are compared, the usual one and the walk name by name. Both have to
    // refuse the same paths with the same error number, so callers need not know which one ran.
    for (bool walk : {false, true}) {
        force_name_walk(walk);
        Fd f(open_beneath(root.get(), "a/b/file", O_RDONLY));
        EXPECT_TRUE(f) << walk;
        // Links are refused wherever they lead: up, to an absolute path, or to a neighbour inside.
        // a/rel/file would reach the very file opened above and is still refused. In a/rel the
        // link is the last part.
        for (const char* rel : {"a/up/code", "a/abs/passwd", "a/rel/file", "a/rel"}) {
            Fd bad(open_beneath(root.get(), rel, O_RDONLY));
            EXPECT_FALSE(bad) << rel << " walk=" << walk;
            EXPECT_EQ(errno, ELOOP) << rel << " walk=" << walk;
        }
        // This path would stay inside the folder, yet any step upwards is refused, with a number
        // that tells it apart from a link.
        Fd up(open_beneath(root.get(), "a/../a", O_RDONLY));
        EXPECT_FALSE(up) << walk;
        EXPECT_EQ(errno, EXDEV);
        Fd canon(open_canonical(code("a/b/file"), O_RDONLY));
        EXPECT_TRUE(canon) << walk;
        // open_canonical expects a path that is already resolved, so a link found in it is an
        // error and is not followed.
        Fd via(open_canonical(code("a/rel/file"), O_RDONLY));
        EXPECT_FALSE(via) << walk;
    }
    // The switch outlasts this test, so it is put back for those that run later.
    force_name_walk(false);
}

TEST_F(FileCommands, CommandsWorkTheSameOnTheNameByNameWalk) {
    // Repeats one write, read, rename, removal and listing with the walk forced, so the commands
    // are also tested on the way of opening that they do not normally use.
    force_name_walk(true);
    tree.link("/nonexistent-vesk-target", "code/dangling");
    EXPECT_TRUE(fs_write(native, code("x/y.txt"), "hi").is_ok());
    EXPECT_EQ(fs_read(native, code("x/y.txt"), std::nullopt).value()["text"], "hi");
    // A write through a link that leads nowhere must be refused on this way too, with nothing
    // created at its target.
    EXPECT_FALSE(fs_write(native, code("dangling"), "escape").is_ok());
    EXPECT_FALSE(fs::exists("/nonexistent-vesk-target"));
    EXPECT_TRUE(fs_rename(native, code("x/y.txt"), code("x/z.txt")).is_ok());
    EXPECT_TRUE(fs_remove(native, code("x/z.txt")).is_ok());
    // The folder that the write created is still there, but empty, after its one file was renamed
    // and removed.
    EXPECT_EQ(names(fs_list(native, code("x"))).size(), 0u);
    force_name_walk(false);
}
