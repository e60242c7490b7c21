// Options of `orvane render` that reach the operator: each is checked by rendering and reading
// back the lossless output, against an equivalent way of asking for the same thing or against
// the module driven directly.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "cli_support.hpp"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "orvane/settings_record.hpp"
#include "support/host_fixture.hpp"
#include "support/operator_harness.hpp"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

using Frames = std::vector<std::vector<std::vector<uint8_t>>>;

// Renders 3 PAL frames with the wipe into a lossless file with extra arguments; the decoded
// frames, cached by arguments so a baseline is rendered once.
const Frames& render(const std::vector<std::string>& extra)
{
    static std::map<std::vector<std::string>, Frames> cache;
    if (auto it = cache.find(extra); it != cache.end()) {
        return it->second;
    }
    static int counter = 0;
    const fs::path dir = scratchFolder("options-" + std::to_string(++counter));
    std::vector<std::string> args{"render", "-q", "--format", "pal", "--duration", "3", "--out", (dir / "t.mkv").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = runOrvane(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Frames frames = decodeVideo(dir / "t.mkv", true).frames;
    EXPECT_EQ(frames.size(), 3u);
    return cache.emplace(extra, std::move(frames)).first->second;
}

std::string join(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) {
        text += a + " ";
    }
    return text;
}

// A settings file made from the module's own defaults, edited.
fs::path settingsFile(const fs::path& dir, const std::string& name, const std::string& mode, int32_t softness)
{
    cli::SettingsRecord record;
    host::OperatorSession session(operatorModule(), record.data(), 2);
    EXPECT_EQ(0, session.settingsUi(2));
    EXPECT_TRUE(record.initialised());
    std::string error;
    EXPECT_TRUE(cli::setMode(record, mode, error)) << error;
    EXPECT_TRUE(cli::setSoftness(record, softness, error)) << error;
    const fs::path file = dir / name;
    EXPECT_TRUE(cli::writeSettingsFile(file, record, error)) << error;
    return file;
}

fs::path poolRoot()
{
    return host::defaultPoolRoot().empty() ? fs::path(ORVANE_BINARY_DIR) / "pool" : host::defaultPoolRoot();
}

TEST_F(HostTest, CliEquivalentWaysToAskGiveIdenticalFrames)
{
    const fs::path copies = scratchFolder("options-files");
    fs::copy_file(poolRoot() / "imagepool/alpha/sys/circle.png", copies / "my-circle.png");
    const fs::path crossfade = settingsFile(copies, "crossfade.bin", "crossfade", 10);
    const fs::path hard = settingsFile(copies, "hard.bin", "wipe", 0);
    // Without the animation layer (it plays no part here), which keeps the renders short.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pairs{
        {{"--anim", "none", "--mask", (copies / "my-circle.png").string()},
         {"--anim", "none", "--mask", "/imagepool/alpha/sys/circle.png"}},
        {{"--anim", "none", "--settings", crossfade.string()}, {"--anim", "none", "--mode", "crossfade"}},
        {{"--anim", "none", "--settings", hard.string()}, {"--anim", "none", "--softness", "0"}},
        {{"--anim", "none", "--settings", crossfade.string(), "--mode", "wipe"}, {"--anim", "none"}},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(join(a) + "== " + join(b));
        EXPECT_TRUE(render(a) == render(b));
    }
}

TEST(CliOptionsTest, OptionsThatChangeTheTransitionChangeTheFrames)
{
    using Args = std::vector<std::string>;
    // (base, changed): the animation's first frames are clear, so --anim none is seen against a
    // stretched animation, which reaches its later frames within three frames.
    const std::vector<std::pair<Args, Args>> pairs{
        {{"--anim", "none"}, {"--anim", "none", "--mask", "/imagepool/alpha/sys/circle.png"}},
        {{"--anim", "none"}, {"--anim", "none", "--softness", "0"}},
        {{"--anim", "none"}, {"--anim", "none", "--mode", "crossfade"}},
        {{}, {"--stretch"}},
        {{"--stretch"}, {"--stretch", "--anim", "none"}},
    };
    for (const auto& [base, changed] : pairs) {
        SCOPED_TRACE(join(base) + "!= " + join(changed));
        const Frames& a = render(base);
        const Frames& b = render(changed);
        ASSERT_EQ(a.size(), b.size());
        // The last frame, where every one of these options shows.
        EXPECT_FALSE(a.back() == b.back());
    }
}

}  // namespace
}  // namespace orvane::test
