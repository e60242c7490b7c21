// The sound of an input clip: its audio stream read with libavformat from the one file the user
// named, decoded and resampled with libswresample to the output's 48 kHz stereo, and handed out
// as a plain run of samples from a chosen point of the clip on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::cli {

// The sound every audio output carries: 48 kHz, two channels.
constexpr int kAudioRate = 48000;
constexpr int kAudioChannels = 2;

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // The next `count` sample frames (left, right interleaved, full scale +-1). Past the end of
    // the clip's sound: silence. Throws CliError(kExitInput) naming the file when its audio
    // stream cannot be read or decoded.
    virtual void read(float* interleaved, size_t count) = 0;
};

// Opens the audio of `file` (a file name, or a pool path such as /animpool/x.mov, resolved in
// the pool), to be read from `startSeconds` into the clip on; time 0 is the clip's first
// picture, so that sound and picture keep the clip's own sync. Null when the file has no audio
// stream. Only that one file is read: no protocol but plain files, no playlist or reference
// format (concat, HLS, DASH, ...) and no second file a demuxer asks for. The first audio frame
// is decoded here, so an undecodable stream is found before the render. Throws
// CliError(kExitInput) naming the file.
std::unique_ptr<AudioInput> openAudioInput(const std::string& file, double startSeconds);

}  // namespace orvane::cli
