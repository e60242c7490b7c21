/*
 * Names the pool's media and turns what a user typed for a mask or clip into a pool path or a
 * file. poolEntries assigns the names, and resolvePoolMedium matches and suggests from the same
 * list, so a name that is listed can be typed back. checkPoolReference makes the narrower check of
 * a path already held in a record. Both depend on the host's current pool root, which has to be
 * set beforehand, and both report failure by throwing CliError with kExitInput.
 */
#include "orvane/pool_media.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "orvanehost/pool.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/paths.hpp"
#include "orvane/settings_record.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can match only at the start of the text. The closing slash
// is part of the test, so a bare "/imagepool" is handled as a file or a name.
bool isPoolPathText(const std::string& text)
{
    return text.rfind("/imagepool/", 0) == 0 || text.rfind("/animpool/", 0) == 0;
}

// Pool paths are text with '/' separators on every system: their names are cut from the text.
std::string withoutExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only in the last part of the path: "sys/clock.png" becomes "sys/clock", while
    // "v1.2/clock" stays whole.
    return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? path.substr(0, dot) : path;
}

// The file name without the extension: "clock".
std::string shortName(const std::string& poolPath)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
    return withoutExtension(poolPath.substr(poolPath.rfind('/') + 1));
}

// The path under imagepool/ or animpool/ without the extension: "alpha/sys/clock".
std::string longName(const std::string& poolPath)
{
    // The search starts at 1 to pass over the leading slash, so the cut falls after the pool's
    // folder.
    return withoutExtension(poolPath.substr(poolPath.find('/', 1) + 1));
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::vector<PoolEntry> poolEntries(PoolKind kind)
{
    const std::vector<std::string> paths = host::listPoolMedia(kind == PoolKind::Anims);
    // Counted in a pass of its own, because a name is known to be shared only once every path has
    // been seen; all media that share it then get the long form, not just the later ones. Case
    // matters here: "Clock" and "clock" both keep their short names.
    std::map<std::string, int> stems;
    for (const std::string& path : paths) {
        ++stems[shortName(path)];
    }
    std::vector<PoolEntry> entries;
    for (const std::string& path : paths) {
        const std::string stem = shortName(path);
        entries.push_back({stems[stem] == 1 ? stem : longName(path), path});
    }
    return entries;
}

size_t editDistance(std::string_view a, std::string_view b)
{
    // One row of the table at a time: row[j] is the distance between a[0..i) and b[0..j).
    std::vector<size_t> row(b.size() + 1);
    // The row for an empty a: reaching b[0..j) takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the inner loop overwrites in row before
        // the next column needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The cheapest of dropping a[i - 1], inserting b[j - 1], and keeping or substituting
            // the character; a match costs nothing.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> nearestNames(std::string_view given, const std::vector<std::string>& candidates, size_t count)
{
    // A third of the longer name, at least two edits: "clok" finds "clock", "xyz" finds nothing
    // of "clouds".
    std::vector<std::pair<size_t, std::string>> scored;
    // Both sides are compared in lower case, so a difference of case costs no edits; the result
    // keeps the candidate's own spelling.
    const std::string lowerGiven = lowerAscii(given);
    for (const std::string& candidate : candidates) {
        const size_t distance = editDistance(lowerGiven, lowerAscii(candidate));
        // The division rounds down, so two edits are allowed up to eight characters and three from
        // nine.
        const size_t limit = std::max<size_t>(2, std::max(given.size(), candidate.size()) / 3);
        if (distance <= limit) {
            scored.emplace_back(distance, candidate);
        }
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> nearest;
    for (size_t i = 0; i < scored.size() && i < count; ++i) {
        nearest.push_back(scored[i].second);
    }
    return nearest;
}

// Text that looks like a pool path is settled in the first branch and never tried as a file or a
// name. In the other branch an existing file wins over a pool name spelled the same.
std::string resolvePoolMedium(const std::string& given, PoolKind kind, const std::string& option)
{
    const bool masks = kind == PoolKind::Masks;
    const std::vector<PoolEntry> entries = poolEntries(kind);
    const std::string root = utf8Of(host::poolRoot());
    const std::string lister = masks ? "orvane masks" : "orvane anims";
    std::vector<std::string> candidates;

    std::string found;
    if (isPoolPathText(given)) {
        std::string error;
        const auto file = host::resolvePoolFile(given, &error);
        std::error_code ec;
        if (file && fs::is_regular_file(*file, ec)) {
            return given;
        }
        // Either the path resolved but no regular file is there, or it did not resolve and the
        // host's message says why.
        found = file ? "no file " + utf8Of(*file) : error;
        for (const PoolEntry& entry : entries) {
            candidates.push_back(entry.poolPath);
        }
    } else {
        std::error_code ec;
        if (fs::is_regular_file(pathOf(given), ec)) {
            return given;
        }
        // Points into entries, which must not change while it is in use. An exact name returns at
        // once, even after matches that differ in case. If "CLOCK" is given and the pool has
        // "Clock" and "clock", folded is 2, neither is chosen, and both are offered as nearest at
        // distance 0.
        const PoolEntry* match = nullptr;
        int folded = 0;
        for (const PoolEntry& entry : entries) {
            if (entry.name == given) {
                return entry.poolPath;
            }
            if (lowerAscii(entry.name) == lowerAscii(given)) {
                match = &entry;
                ++folded;
            }
        }
        if (folded == 1) {
            return match->poolPath;
        }
        found = "no such file, and no " + std::string(masks ? "mask" : "animation") + " of that name";
        for (const PoolEntry& entry : entries) {
            candidates.push_back(entry.name);
        }
    }
    const std::vector<std::string> nearest = nearestNames(given, candidates);
    const std::string expected = isPoolPathText(given) ? "a medium inside the pool "
                                                       : std::string("a file, a pool path or the name of ") +
                                                             (masks ? "a mask" : "an animation") + " in the pool ";
    throw CliError(kExitInput, option + " " + given + ": expected " + expected + root + ", found " + found +
                                   (nearest.empty() ? "" : "; nearest: " + joined(nearest)) + " (" + lister +
                                   " lists them)");
}

void checkPoolReference(const TxPrefs& prefs, const char* what)
{
    std::string error;
    const auto path = host::prefsPath(prefs, &error);
    if (!path) {
        throw CliError(kExitInput, std::string(what) + " reference: " + error);
    }
    // Stands for no medium at all, so it has to pass before the lookup asks for a file.
    if (*path == kNoAnimationPath) {
        return;
    }
    const auto file = host::resolvePoolFile(*path, &error);
    std::error_code ec;
    if (!file || !fs::is_regular_file(*file, ec)) {
        throw CliError(kExitInput, std::string(what) + " " + *path + ": expected a medium in the pool " +
                                       utf8Of(host::poolRoot()) + ", found " +
                                       (file ? "no file " + utf8Of(*file) : error));
    }
}

}  // namespace orvane::cli
