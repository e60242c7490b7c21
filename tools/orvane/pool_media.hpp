// The media of the pool by their short names: what `orvane masks` and `orvane anims` list, and
// how --mask and --anim find a medium. A medium's short name is its file name without the
// extension ("clock" for /imagepool/alpha/sys/clock.png); when two media of one kind share it,
// each is named by its path under imagepool/ or animpool/ without the extension instead
// ("alpha/sys/clock").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/txlib.h"

namespace orvane::cli {

// Stills (masks) or clips (animations).
enum class PoolKind { Masks, Anims };

struct PoolEntry {
    std::string name;      // the short name
    std::string poolPath;  // "/imagepool/alpha/sys/clock.png"
};

// The media of one kind under the host's current pool root, sorted by pool path.
std::vector<PoolEntry> poolEntries(PoolKind kind);

// The number of single-character insertions, deletions and substitutions that turn a into b.
size_t editDistance(std::string_view a, std::string_view b);

// Up to `count` of `candidates` nearest to `given` (by editDistance, then alphabetically), each
// close enough to be a likely misspelling of it.
std::vector<std::string> nearestNames(std::string_view given, const std::vector<std::string>& candidates,
                                      size_t count = 3);

// What `given` (the value of `option`, "--mask" or "--anim") names, as poolPathFor takes it:
//   1. a pool path ("/imagepool/...", "/animpool/...") is returned as it is when a file of the
//      pool's root (or a mount) lies under it;
//   2. otherwise an existing file is returned as it is (a file of the user's, mounted later);
//   3. otherwise a short name of a medium of `kind` in the pool gives its pool path (matched
//      exactly, else whatever the case when only one matches).
// Anything else throws CliError(kExitInput) naming the value, the pool root, and the nearest
// names (or pool paths) of the pool.
std::string resolvePoolMedium(const std::string& given, PoolKind kind, const std::string& option);

// Checks that a reference of a settings record names a medium the pool has (the CLI's path for
// no animation always does): what render and `settings --save` refuse of a stored record. Throws
// CliError(kExitInput) naming `what` ("mask", "animation"), the pool path and what was found.
void checkPoolReference(const TxPrefs& prefs, const char* what);

}  // namespace orvane::cli
