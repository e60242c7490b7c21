// The media chooser lists what the pool can open: regular media files beneath the pool's folder,
// never a file or folder reached through a link (the pool's contained open refuses those, so
// listing them would offer files from outside the pool that then cannot be used).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/gui_internal.hpp"
#include "media_files.hpp"
#include "orvanehost/pool.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

class PoolListingTest : public MediaTest {};

TEST_F(PoolListingTest, LinksLeadingAnywhereAreNotListed)
{
    TempFolder pool;
    TempFolder outside;
    writeBytes(outside / "secret.png", "outside");
    fs::create_directories(outside / "folder");
    writeBytes(outside / "folder" / "hidden.png", "outside");
    fs::create_directories(outside / "clips");
    writeBytes(outside / "clips" / "clip.mp4", "outside");

    fs::create_directories(pool / "imagepool/sub");
    writeBytes(pool / "imagepool/a.png", "inside");
    writeBytes(pool / "imagepool/sub/b.TIF", "inside");
    writeBytes(pool / "imagepool/notes.txt", "not a medium");
    std::error_code ec;
    fs::create_symlink(outside / "secret.png", pool / "imagepool/secret.png", ec);
    if (ec) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << ec.message();
    }
    fs::create_symlink(pool / "imagepool/a.png", pool / "imagepool/alias.png");
    fs::create_directory_symlink(outside / "folder", pool / "imagepool/linked");
    // The clip folder itself is a link out of the pool.
    fs::create_directory_symlink(outside / "clips", pool / "animpool");
    ASSERT_TRUE(host::setPoolRoot(pool.path(), nullptr));

    EXPECT_EQ((std::vector<std::string>{"/imagepool/a.png", "/imagepool/sub/b.TIF"}), host::gui::poolListing(false));
    EXPECT_EQ(std::vector<std::string>{}, host::gui::poolListing(true));

    fs::remove(pool / "animpool");
    fs::create_directories(pool / "animpool/set");
    writeBytes(pool / "animpool/set/clip.mov", "inside");
    EXPECT_EQ(std::vector<std::string>{"/animpool/set/clip.mov"}, host::gui::poolListing(true));
}

}  // namespace
}  // namespace orvane::test
