// The outputs: the kind an --out path asks for, the writer for it, and the files written
// whole or not at all. Each writer is in a file of its own (output_*.cpp, output_internal.hpp).
#include "orvane/output.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffutil/atomic_file.hpp"
#include "orvane/exit_codes.hpp"
#include "orvane/output_internal.hpp"
#include "orvane/paths.hpp"
#include "orvane/platform.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace output {

namespace {

// What each codec of the file outputs needs from the FFmpeg build, and the output kind that
// holds it; a kind's first row is its default. A folder of frames has no muxer: each frame is a
// PNG file of its own.
struct OutputNeeds {
    OutputKind kind;
    VideoCodec codec;
    const char* name;     // as --codec takes it
    const char* format;   // as the messages name it
    const char* muxer;
    const char* encoder;
};

constexpr OutputNeeds kNeeds[] = {
    {OutputKind::Mp4, VideoCodec::H264, "h264", "H.264 video (.mp4)", "mp4", "libx264"},
    {OutputKind::Mov, VideoCodec::ProRes4444, "prores4444", "ProRes 4444 video (.mov)", "mov", "prores_ks"},
    {OutputKind::Mov, VideoCodec::ProRes422Hq, "prores422hq", "ProRes 422 HQ video (.mov)", "mov", "prores_ks"},
    {OutputKind::Mov, VideoCodec::DnxhrHq, "dnxhr-hq", "DNxHR HQ video (.mov)", "mov", "dnxhd"},
    {OutputKind::Mkv, VideoCodec::Ffv1, "ffv1", "FFV1 video (.mkv)", "matroska", "ffv1"},
    {OutputKind::PngFolder, VideoCodec::Default, nullptr, "a folder of PNG frames", nullptr, "png"},
};

// The row of a kind in a codec (Default: the kind's first row); null when the kind does not
// hold the codec, or has no row (null).
const OutputNeeds* needsOf(OutputKind kind, VideoCodec codec = VideoCodec::Default)
{
    for (const OutputNeeds& needs : kNeeds) {
        if (needs.kind == kind && (codec == VideoCodec::Default || needs.codec == codec)) {
            return &needs;
        }
    }
    return nullptr;
}

const OutputNeeds* needsOf(VideoCodec codec)
{
    for (const OutputNeeds& needs : kNeeds) {
        if (codec != VideoCodec::Default && needs.codec == codec) {
            return &needs;
        }
    }
    return nullptr;
}

// The encoder a test pretends is missing (pretendEncoderMissingForTesting); empty: none. Set
// before any output is opened, read by the writers' threads after.
std::string& encoderPretendedMissing()
{
    static std::string name;
    return name;
}

}  // namespace

const char* muxerOf(VideoCodec codec)
{
    const OutputNeeds* needs = needsOf(codec);
    return needs != nullptr ? needs->muxer : nullptr;
}

const char* encoderOf(VideoCodec codec)
{
    const OutputNeeds* needs = needsOf(codec);
    return needs != nullptr ? needs->encoder : nullptr;
}

unsigned encoderThreads(unsigned cap, uint64_t budgetBytes, uint64_t bytesPerThread)
{
    unsigned threads = std::min(std::max(1u, std::thread::hardware_concurrency()), std::max(1u, cap));
    if (budgetBytes > 0 && bytesPerThread > 0) {
        const uint64_t fit = std::max<uint64_t>(1, budgetBytes / bytesPerThread);
        threads = static_cast<unsigned>(std::min<uint64_t>(threads, fit));
    }
    return threads;
}

const AVCodec* findEncoder(const char* name)
{
    if (name == nullptr || encoderPretendedMissing() == name) {
        return nullptr;
    }
    return avcodec_find_encoder_by_name(name);
}

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw CliError(kExitOutput, "cannot write " + path + ": " + what);
}

// Creates the folder that will hold path (and its parents); throws naming it when it cannot.
void ensureParentFolder(const std::string& path)
{
    const fs::path parent = pathOf(path).parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec || !fs::is_directory(parent)) {
        fail(path, "cannot create folder " + utf8Of(parent) + ": " +
                       (ec ? ec.message() : std::string("not a folder")));
    }
}

// Renames a written file over its target; throws naming the target when it cannot (the
// temporary file is then removed).
void moveIntoPlace(ffutil::PendingFile& file)
{
    if (const std::error_code ec = file.commit()) {
        fail(utf8Of(file.target()), ec.message());
    }
}

}  // namespace output

using output::fail;

OutputKind outputKindOf(const std::string& path)
{
    std::error_code ec;
    if (path == "null") {
        return OutputKind::Null;
    }
    // A name ending in a separator is a folder (on Windows either separator).
    if (!path.empty() && (path.back() == '/' || (fs::path::preferred_separator == '\\' && path.back() == '\\'))) {
        return OutputKind::PngFolder;
    }
    if (fs::is_directory(pathOf(path), ec)) {
        return OutputKind::PngFolder;
    }
    // Extensions are matched whatever their case (OUT.MP4 is an .mp4 file).
    const std::string ext = lowerAscii(utf8Of(pathOf(path).extension()));
    if (ext.empty()) {
        return OutputKind::PngFolder;
    }
    if (ext == ".mp4") {
        return OutputKind::Mp4;
    }
    if (ext == ".mov") {
        return OutputKind::Mov;
    }
    if (ext == ".mkv") {
        return OutputKind::Mkv;
    }
    throw CliError(kExitUsage, "--out " + path + ": expected a .mp4, .mov or .mkv file or a folder, found \"" +
                                   utf8Of(pathOf(path).extension()) + "\"");
}

std::optional<VideoCodec> videoCodecNamed(const std::string& name)
{
    for (const output::OutputNeeds& needs : output::kNeeds) {
        if (needs.name != nullptr && name == needs.name) {
            return needs.codec;
        }
    }
    return std::nullopt;
}

VideoCodec defaultCodecOf(OutputKind kind)
{
    const output::OutputNeeds* needs = output::needsOf(kind);
    return needs != nullptr ? needs->codec : VideoCodec::Default;
}

std::string codecNamesFor(OutputKind kind)
{
    std::vector<std::string> names;
    for (const output::OutputNeeds& needs : output::kNeeds) {
        if (needs.kind == kind && needs.name != nullptr) {
            names.emplace_back(needs.name);
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

bool kindHoldsCodec(OutputKind kind, VideoCodec codec)
{
    const output::OutputNeeds* needs = output::needsOf(kind, codec);
    return needs != nullptr && needs->codec != VideoCodec::Default;
}

const std::vector<std::string>& x264Presets()
{
    static const std::vector<std::string> presets{"ultrafast", "superfast", "veryfast", "faster", "fast",
                                                  "medium",    "slow",      "slower",   "veryslow", "placebo"};
    return presets;
}

void checkOutputSupported(const std::string& path, OutputKind kind, VideoCodec codec)
{
    const output::OutputNeeds* needs = output::needsOf(kind, codec);
    if (needs == nullptr) {
        if (codec != VideoCodec::Default && output::needsOf(kind) != nullptr) {
            throw std::logic_error("checkOutputSupported: a codec the output kind cannot hold");
        }
        return;  // null: nothing is encoded
    }
    const std::string refused = "--out " + path + ": " + needs->format + " needs FFmpeg's ";
    const std::string choose = ", which this build of FFmpeg does not have; choose another kind of output";
    if (needs->muxer != nullptr && av_guess_format(needs->muxer, nullptr, nullptr) == nullptr) {
        throw CliError(kExitUsage, refused + needs->muxer + " muxer" + choose);
    }
    if (output::findEncoder(needs->encoder) == nullptr) {
        throw CliError(kExitUsage, refused + needs->encoder + " encoder" + choose);
    }
    if (output::findEncoder("png") == nullptr) {
        throw CliError(kExitUsage, "--out " + path + ": the contact sheet needs FFmpeg's png encoder" + choose);
    }
}

void pretendEncoderMissingForTesting(const std::string& encoder)
{
    output::encoderPretendedMissing() = encoder;
}

std::unique_ptr<FrameWriter> openFrameWriter(const std::string& path, OutputKind kind,
                                             const host::VideoFormat& format, int width, int height,
                                             const EncoderSettings& settings,
                                             std::unique_ptr<AudioMix> audio)
{
    output::AudioTrack track{std::move(audio), audioEncoderOf(kind)};
    const VideoCodec codec = settings.codec == VideoCodec::Default ? defaultCodecOf(kind) : settings.codec;
    if (kind != OutputKind::Null && kind != OutputKind::PngFolder && !kindHoldsCodec(kind, codec)) {
        fail(path, "a " + std::string(utf8Of(pathOf(path).extension())) + " file cannot hold that codec");
    }
    switch (kind) {
    case OutputKind::Null: return output::openNullWriter();
    case OutputKind::PngFolder: return writeInBackground(output::openPngFolderWriter(path, format));
    case OutputKind::Mp4: return writeInBackground(output::openH264Writer(path, format, width, height, settings, std::move(track)));
    case OutputKind::Mov:
        if (codec == VideoCodec::DnxhrHq) {
            return writeInBackground(output::openDnxhrWriter(path, format, width, height, std::move(track)));
        }
        return writeInBackground(output::openProResWriter(path, format, width, height, codec, std::move(track)));
    case OutputKind::Mkv: break;  // below, as any other value always was
    }
    return writeInBackground(output::openFfv1Writer(path, format, width, height, std::move(track)));
}

namespace {

constexpr std::string_view kPartialMark = ".orvane-partial-";

// 16 hex digits from the system's random source (std::random_device: getrandom or
// /dev/urandom on Linux, rand_s on Windows), so that no one can plant a file or a link under
// the name beforehand.
std::string randomHex()
{
    static std::random_device source;
    static std::mutex lock;  // the writers' threads and the command thread may ask at once
    uint64_t bits = 0;
    {
        std::lock_guard guard(lock);
        bits = (static_cast<uint64_t>(source()) << 32) ^ source();
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

}  // namespace

std::string temporaryNameFor(const std::string& path)
{
    fs::path p = pathOf(path);
    if (!p.has_filename()) {
        p = p.parent_path();  // "frames/" is the folder "frames"
    }
    const std::string name = "." + utf8Of(p.stem()) + std::string(kPartialMark) +
                             std::to_string(platform::processId()) + "-" + randomHex() + utf8Of(p.extension());
    return utf8Of(p.parent_path() / pathOf(name));
}

std::optional<uint64_t> temporaryNameOwner(const std::string& fileName)
{
    const size_t mark = fileName.rfind(kPartialMark);
    if (fileName.empty() || fileName[0] != '.' || mark == std::string::npos) {
        return std::nullopt;
    }
    size_t at = mark + kPartialMark.size();
    uint64_t pid = 0;
    const size_t digits = at;
    while (at < fileName.size() && std::isdigit(static_cast<unsigned char>(fileName[at])) && at - digits < 19) {
        pid = pid * 10 + static_cast<uint64_t>(fileName[at] - '0');
        ++at;
    }
    if (at == digits || at >= fileName.size() || fileName[at] != '-') {
        return std::nullopt;
    }
    ++at;
    for (size_t i = 0; i < 16; ++i, ++at) {
        if (at >= fileName.size() || !std::isxdigit(static_cast<unsigned char>(fileName[at]))) {
            return std::nullopt;
        }
    }
    if (at < fileName.size() && fileName[at] != '.') {
        return std::nullopt;  // more than the extension follows
    }
    return pid;
}

void removeStaleTemporaries(const std::string& folder)
{
    std::error_code ec;
    const uint64_t self = platform::processId();
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : pathOf(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::optional<uint64_t> owner = temporaryNameOwner(utf8Of(it->path().filename()));
        if (owner && *owner != self && platform::processIsGone(*owner)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);  // a link is removed, never followed
        }
    }
}

std::optional<ffutil::PendingFile> createTemporaryFile(const fs::path& target, std::error_code& ec)
{
    removeStaleTemporaries(utf8Of(target.parent_path()));
    // A name already taken (by chance, or planted) is left alone and another one drawn.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::optional<ffutil::PendingFile> file =
            ffutil::PendingFile::create(target, pathOf(temporaryNameFor(utf8Of(target))), ec);
        if (file || ec != std::errc::file_exists) {
            return file;
        }
    }
    return std::nullopt;
}

ffutil::PendingFile writePendingFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    output::ensureParentFolder(path);
    std::error_code ec;
    std::optional<ffutil::PendingFile> file = createTemporaryFile(pathOf(path), ec);
    if (!file) {
        fail(path, "cannot create a temporary file beside it: " + ec.message());
    }
    if ((ec = file->write(bytes)) || (ec = file->close())) {
        fail(path, ec.message());
    }
    return std::move(*file);
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes)
{
    ffutil::PendingFile file = writePendingFile(path, bytes);
    output::moveIntoPlace(file);
}

}  // namespace orvane::cli
