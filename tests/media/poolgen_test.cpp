// The default pool is reproducible: generating it again gives the same bytes, file for file; and
// what the generator writes goes only into files of its own making.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "orvanehost/pool.hpp"
#include "media_files.hpp"
#include "support/test_platform.hpp"

namespace orvane::test {
namespace {
namespace fs = std::filesystem;

std::set<fs::path> filesUnder(const fs::path& root)
{
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), root));
        }
    }
    return files;
}

TEST(PoolGeneratorTest, GeneratesTheSameBytesAgain)
{
    const fs::path built = host::defaultPoolRoot();
    ASSERT_FALSE(built.empty());
    const fs::path generator = ORVANE_POOLGEN_PATH;
    ASSERT_TRUE(fs::exists(generator)) << generator;
    TempFolder folder;
    // Links planted under the names a temporary file could have had next to its medium are
    // never written through: the generator makes its temporary files itself. (Where links
    // cannot be made, as under wine, the generator still runs and is compared.)
    TempFolder outside;
    writeBytes(outside / "victim", "untouched");
    const fs::path sys = folder / "imagepool/alpha/sys";
    fs::create_directories(sys);
    std::error_code linkError;
    fs::create_symlink(outside / "victim", sys / "linear_h.png.tmp", linkError);
    const test::ProgramRun run = test::runProgram(generator, {folder.path().string()});
    ASSERT_EQ(0, run.exitCode) << generator << " " << folder.path() << ":\n" << run.output;
    EXPECT_EQ("untouched", readBytes(outside / "victim"));
    if (!linkError) {
        EXPECT_TRUE(fs::is_symlink(sys / "linear_h.png.tmp"));
        fs::remove(sys / "linear_h.png.tmp");
    }

    const auto expected = filesUnder(built);
    const auto again = filesUnder(folder.path());
    EXPECT_TRUE(expected == again) << expected.size() << " files built, " << again.size()
                                   << " generated again";
    EXPECT_TRUE(again.count("imagepool/alpha/sys/linear_h.png"));
    EXPECT_TRUE(again.count("animpool/anim/halcyone/halcyone_4k_01-v.mp4"));
    for (const fs::path& file : expected) {
        SCOPED_TRACE(file.string());
        EXPECT_TRUE(readBytes(built / file) == readBytes(folder.path() / file));
    }
}

}  // namespace
}  // namespace orvane::test
