// Files written whole or not at all (ffutil/atomic_file.hpp, used by the CLI's outputs, its
// settings file and the pool generator): a committed file replaces its target; on every other
// path the temporary file is gone and the target is as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_support.hpp"
#include "ffutil/atomic_file.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;
using ffutil::PendingFile;

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

TEST(PendingFileTest, CommitReplacesTheTargetWithTheWrittenFile)
{
    const fs::path folder = scratchFolder("commit");
    writeText(folder / "out.bin", "old");
    PendingFile file(folder / "out.bin", folder / ".out.partial");
    ASSERT_FALSE(ffutil::writeWhole(file.temporary(), bytesOf(std::string("new\0bytes", 9))));
    EXPECT_EQ("old", contents(folder / "out.bin"));  // nothing visible before the commit

    EXPECT_FALSE(file.commit());
    EXPECT_EQ(std::string("new\0bytes", 9), contents(folder / "out.bin"));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, filesIn(folder));
}

// Every way a pending file can end without a commit leaves only the target's old contents.
TEST(PendingFileTest, WhatIsNotCommittedIsRemovedAndTheTargetKept)
{
    struct Case {
        const char* name;
        bool targetIsFolder;  // a folder holding a file: no rename can replace it
        std::function<std::error_code(PendingFile&)> end;
    };
    const Case cases[] = {
        {"destroyed", false, [](PendingFile&) { return std::error_code(); }},
        {"discarded", false, [](PendingFile& f) { f.discard(); return std::error_code(); }},
        {"rename fails", true, [](PendingFile& f) { return f.commit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratchFolder(std::string("end-") + c.name);
        const fs::path target = folder / "out.bin";
        if (c.targetIsFolder) {
            fs::create_directory(target);
            writeText(target / "kept", "kept");
        } else {
            writeText(target, "old");
        }
        std::error_code ended;
        {
            PendingFile file(target, folder / ".out.partial");
            ASSERT_FALSE(ffutil::writeWhole(file.temporary(), bytesOf("new")));
            ended = c.end(file);
        }
        EXPECT_EQ(c.targetIsFolder, static_cast<bool>(ended)) << ended.message();
        EXPECT_EQ(std::vector<std::string>{"out.bin"}, filesIn(folder));
        EXPECT_EQ(c.targetIsFolder ? "kept" : "old",
                  contents(c.targetIsFolder ? target / "kept" : target));
    }
}

// The PNG folder writer keeps its pending frames in a vector: a move hands the file over, and
// only the new owner removes or commits it.
TEST(PendingFileTest, AMovedFileBelongsToItsNewOwnerOnly)
{
    const fs::path folder = scratchFolder("move");
    std::vector<PendingFile> files;
    for (const char* name : {"a", "b", "c"}) {
        PendingFile file(folder / name, folder / (std::string(".") + name + ".partial"));
        ASSERT_FALSE(ffutil::writeWhole(file.temporary(), bytesOf(name)));
        files.push_back(std::move(file));  // the moved-from file goes out of scope here
    }
    EXPECT_EQ((std::vector<std::string>{".a.partial", ".b.partial", ".c.partial"}), filesIn(folder));

    PendingFile replaced(folder / "d", folder / ".d.partial");
    ASSERT_FALSE(ffutil::writeWhole(replaced.temporary(), bytesOf("d")));
    replaced = std::move(files.back());  // assigning over a pending file removes it
    files.pop_back();
    EXPECT_EQ((std::vector<std::string>{".a.partial", ".b.partial", ".c.partial"}), filesIn(folder));

    EXPECT_FALSE(files[0].commit());
    EXPECT_FALSE(replaced.commit());
    files.clear();
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), filesIn(folder));
    EXPECT_EQ("c", contents(folder / "c"));
}

TEST(AtomicFileWriteTest, WritesTheBytesOrLeavesNothing)
{
    const fs::path folder = scratchFolder("write");
    EXPECT_FALSE(ffutil::writeFileAtomically(folder / "sheet.png", folder / ".sheet.partial.png",
                                             bytesOf("picture")));
    EXPECT_EQ("picture", contents(folder / "sheet.png"));

    // A folder that does not exist: the error is the system's, and nothing is created.
    const std::error_code missing = ffutil::writeFileAtomically(
        folder / "none" / "x.png", folder / "none" / ".x.partial.png", bytesOf("picture"));
    EXPECT_EQ(std::errc::no_such_file_or_directory, missing);

    // A target that cannot be replaced: the written temporary file is removed again.
    fs::create_directory(folder / "busy");
    writeText(folder / "busy" / "kept", "kept");
    EXPECT_TRUE(ffutil::writeFileAtomically(folder / "busy", folder / ".busy.partial", bytesOf("picture")));
    EXPECT_EQ((std::vector<std::string>{"busy", "sheet.png"}), filesIn(folder));
    EXPECT_EQ("kept", contents(folder / "busy" / "kept"));
}

// Anything under the temporary name beforehand (a file, or a link planted to redirect the write
// to a file elsewhere, or to make one there) is neither opened nor removed: the write fails with
// EEXIST, the file the link leads to is untouched, and the target stays as it was.
TEST(AtomicFileWriteTest, APlantedLinkOrFileUnderTheTemporaryNameIsNotFollowed)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& temporary, const fs::path& victim)> plant;
    };
    const Case cases[] = {
#ifndef _WIN32
        // Windows: std::filesystem makes no symbolic links there (and making one takes a right
        // a test cannot count on); the planted file stands for them.
        {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
        {"link to nothing yet", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + "-new", t); }},
#endif
        {"file", [](const fs::path& t, const fs::path&) { writeText(t, "someone's"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = scratchFolder(std::string("planted-") + c.name);
        const fs::path victim = folder / "victim";
        writeText(victim, "precious");
        writeText(folder / "out.bin", "old");
        c.plant(folder / ".out.partial", victim);
        const auto before = filesIn(folder);

        EXPECT_EQ(std::errc::file_exists,
                  ffutil::writeFileAtomically(folder / "out.bin", folder / ".out.partial", bytesOf("new")));
        std::error_code ec;
        EXPECT_FALSE(PendingFile::create(folder / "out.bin", folder / ".out.partial", ec).has_value());
        EXPECT_EQ(std::errc::file_exists, ec);
        EXPECT_EQ(before, filesIn(folder));
        EXPECT_EQ("precious", contents(victim));
        EXPECT_EQ("old", contents(folder / "out.bin"));
        EXPECT_FALSE(fs::is_symlink(folder / "out.bin"));
    }
}

// A file made by create() is written through its descriptor and committed as any other.
TEST(PendingFileTest, ACreatedFileIsWrittenThroughItsDescriptorAndCommitted)
{
    const fs::path folder = scratchFolder("created");
    std::error_code ec;
    std::optional<PendingFile> file = PendingFile::create(folder / "out.bin", folder / ".out.partial", ec);
    ASSERT_TRUE(file.has_value()) << ec.message();
    EXPECT_GE(file->descriptor(), 0);
    EXPECT_FALSE(file->write(bytesOf("one ")));
    EXPECT_FALSE(file->write(bytesOf("two")));
    EXPECT_EQ(std::vector<std::string>{".out.partial"}, filesIn(folder));
    EXPECT_FALSE(file->commit());
    EXPECT_EQ(-1, file->descriptor());
    EXPECT_EQ("one two", contents(folder / "out.bin"));
    EXPECT_EQ(std::vector<std::string>{"out.bin"}, filesIn(folder));
}

}  // namespace
}  // namespace orvane::test
