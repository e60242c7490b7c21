/*
 * Adds two subcommands that print the pool's masks or its animation clips as an aligned table on
 * stdout. Both are served by one listing function and one shared options object, and the kind
 * bound into each callback picks the columns. A listing sets up the host, then the pool root, then
 * asks for the entries, and probes each medium only when its row is due, so one that cannot be
 * read costs a row and not the listing.
 */
#include "orvane/pool_cmd.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "orvanehost/control.hpp"
#include "orvane/module_path.hpp"
#include "orvane/options.hpp"
#include "orvane/paths.hpp"
#include "orvane/pool_media.hpp"

namespace orvane::cli {

namespace {

struct PoolListOptions {
    std::string pool;
};

std::string sizeText(const host::MediumInfo& info)
{
    return std::to_string(info.width) + "x" + std::to_string(info.height);
}

void listPool(PoolKind kind, const PoolListOptions& o)
{
    host::resetHost();
    host::setCallRecording(false);
    // FFmpeg's and the host's messages stay in the log; an unreadable medium says why in its row.
    host::setLogSink(host::LogSink::Capture);
    // Must come before poolEntries, which lists whatever root the host has at that moment.
    usePoolRoot(poolRootFor(o.pool));
    const bool clips = kind == PoolKind::Anims;
    const std::vector<PoolEntry> entries = poolEntries(kind);
    // An empty pool is answered with one line naming the root, not with an error.
    if (entries.empty()) {
        std::printf("no %s in the pool %s\n", clips ? "animation clips" : "masks", utf8Of(host::poolRoot()).c_str());
        return;
    }
    std::printf("%s in the pool %s\n", clips ? "animation clips" : "masks", utf8Of(host::poolRoot()).c_str());
    // Starts at the width of the heading "NAME" and grows to the longest name, in bytes, as
    // printf's padding counts them.
    size_t nameWidth = 4;
    for (const PoolEntry& entry : entries) {
        nameWidth = std::max(nameWidth, entry.name.size());
    }
    const int w = static_cast<int>(nameWidth);
    if (clips) {
        std::printf("%-*s  %-9s  %-7s  %-10s  %-5s  %6s  %7s  %s\n", w, "NAME", "SIZE", "TYPE", "CODEC", "ALPHA",
                    "FRAMES", "SECONDS", "POOL PATH");
    } else {
        std::printf("%-*s  %-9s  %-7s  %s\n", w, "NAME", "SIZE", "TYPE", "POOL PATH");
    }
    for (const PoolEntry& entry : entries) {
        std::string error;
        const std::optional<host::MediumInfo> info = host::probePoolMedium(entry.poolPath, &error);
        if (!info) {
            std::printf("%-*s  unreadable: %s\n", w, entry.name.c_str(), error.c_str());
            continue;
        }
        const std::string size = sizeText(*info);
        const std::string type = mediumTypeText(*info);
        if (clips) {
            // Stays "?" when the rate is 0, which could not be divided by. Otherwise 300 frames at
            // 30000/1001 give 300 * 1001 / 30000 = "10.01"; the cast comes first so that the whole
            // product is taken in double.
            char seconds[32] = "?";
            if (info->rateNum > 0) {
                std::snprintf(seconds, sizeof seconds, "%.2f",
                              static_cast<double>(info->frames) * info->rateDen / info->rateNum);
            }
            std::printf("%-*s  %-9s  %-7s  %-10s  %-5s  %6u  %7s  %s\n", w, entry.name.c_str(), size.c_str(), type.c_str(),
                        info->codec.c_str(), info->alpha ? "yes" : "no", info->frames, seconds, entry.poolPath.c_str());
        } else {
            std::printf("%-*s  %-9s  %-7s  %s\n", w, entry.name.c_str(), size.c_str(), type.c_str(),
                        entry.poolPath.c_str());
        }
    }
}

}  // namespace

// Grey is tested before RGB, so it wins if both flags are set, and a medium with neither counts as
// YUV.
std::string mediumTypeText(const host::MediumInfo& info)
{
    const std::string depth = " " + std::to_string(info.bitsPerComponent);
    if (info.grey) {
        return (info.alpha ? "greyA" : "grey") + depth;
    }
    if (info.rgb) {
        return (info.alpha ? "RGBA" : "RGB") + depth;
    }
    return (info.alpha ? "YUVA" : "YUV") + depth;
}

void addPoolCommands(CLI::App& app)
{
    // The parser fills this in and the callbacks read it after this function has returned, so each
    // callback holds a share of it.
    auto options = std::make_shared<PoolListOptions>();
    const std::pair<PoolKind, const char*> commands[] = {
        {PoolKind::Masks, "masks"}, {PoolKind::Anims, "anims"}};
    for (const auto& [kind, name] : commands) {
        CLI::App* command = app.add_subcommand(
            name, kind == PoolKind::Masks
                      ? "List the pool's wipe masks: short name (what --mask takes), size, pixel type, pool path"
                      : "List the pool's animation clips: short name (what --anim takes), size, pixel type, codec, "
                        "alpha, length, pool path");
        addOption(*command, OptionId::Pool, &options->pool);
        // The kind is copied under its own name because C++17 lambdas cannot capture a structured
        // binding directly, and the array it refers to is gone when the callback runs.
        command->callback([options, kind = kind] { listPool(kind, *options); });
    }
}

}  // namespace orvane::cli
