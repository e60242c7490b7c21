// Input clips and stills from files, through the host's own media services: the file is
// mounted into the pool under a CLI path, opened with txOpenAnim (clips) or txGetOpImage
// (stills), and each frame is resampled to the video frame with txOpScale and split into its
// fields. A still holds for every field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvanehost/control.hpp"

namespace orvane::cli {

struct MediaInput {
    std::shared_ptr<host::FieldSource> source;  // position p yields input field p + offset
    uint32_t frames = 0;                        // frames the input holds (UINT32_MAX for a still)
    bool still = false;
};

// True for file names that are read as still images (by extension).
bool isStillImageName(const std::string& file);

// Opens `file` as an input of frameWidth x frameHeight frames whose first field is on the even
// rows when topFieldFirst; `tag` names its pool mount ("from", "to"). Throws
// CliError(kExitInput) naming the file and what is wrong with it.
MediaInput openMediaInput(const std::string& file, const std::string& tag, int frameWidth,
                          int frameHeight, bool topFieldFirst, uint32_t offsetFields);

// Mounts a user's file under a CLI pool path in the given pool ("imagepool" or "animpool") and
// returns that path; a pool path ("/imagepool/...", "/animpool/...") is checked to resolve
// inside the pool and returned as it is. Throws CliError(kExitInput) naming the file or path.
std::string poolPathFor(const std::string& fileOrPoolPath, const std::string& pool, const std::string& tag);

}  // namespace orvane::cli
