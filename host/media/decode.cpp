// Decoding media files with FFmpeg (libavformat, libavcodec): stills and clips.
#include "host/media/media_internal.hpp"

namespace orvane::host::media {

// File decoding is being written; until then every file is refused with a message.
OpImage* decodeStillFile(const std::filesystem::path& file, std::string* error)
{
    if (error) {
        *error = file.string() + ": decoding files is not implemented yet";
    }
    return nullptr;
}

std::unique_ptr<ClipReader> openFileClip(const std::filesystem::path& file, std::string* error)
{
    if (error) {
        *error = file.string() + ": decoding files is not implemented yet";
    }
    return nullptr;
}

}  // namespace orvane::host::media
