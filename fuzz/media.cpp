// Fuzzes the host's media decoding through its own open path: the input (less its last byte)
// is written as a file in a pool folder, and the last byte says under which name and how it is
// opened: as a still (txGetOpImage in each image type) or as a clip (txOpenAnim, then a few
// frames with txGetAnimImage, the first, the last, one past the end and one far on, then
// txCloseAnim). Whatever the file holds, the host must neither crash nor report a misuse, a
// write past an image or a handle left live; every image it returns must have the size and
// type the record says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "finding.hpp"
#include "host/oplib.h"
#include "host/oplibcommon.h"
#include "host/txlib.h"
#include "orvanehost/control.hpp"
#include "orvanehost/pool.hpp"
#include "scratch_dir.hpp"

namespace fs = std::filesystem;
namespace h = orvane::host;

namespace {

// Where checkImage leaves its sum, so that the reads are not optimised away.
volatile unsigned pixelSum;

// Names the file is written under: the extension is all the host could go by besides the bytes.
constexpr const char* kNames[] = {"/imagepool/fuzz/still.png", "/imagepool/fuzz/still.tif",
                                  "/imagepool/fuzz/still.jpg", "/animpool/fuzz/clip.mp4",
                                  "/animpool/fuzz/clip.mkv",   "/animpool/fuzz/clip.ts",
                                  "/animpool/fuzz/clip.mov",   "/animpool/fuzz/clip.nut"};

using orvane::fuzz::finding;

void checkImage(OpImage* image, const char* service)
{
    if (image == nullptr) return;
    if (image->width < 1 || image->height < 1 || h::pixelBytes(image->type) == 0 ||
        image->bytesPerRow < image->width * h::pixelBytes(image->type))
        finding({std::to_string(image->width) + "x" + std::to_string(image->height) + " type " +
                 std::to_string(image->type) + " row " + std::to_string(image->bytesPerRow)},
                service);
    // Every byte is read once, so that memory the decoder never wrote shows under the sanitizers.
    unsigned sum = 0;
    const int rowBytes = image->width * h::pixelBytes(image->type);
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* row = h::rowPointer(image, y);
        for (int x = 0; x < rowBytes; ++x) sum += row[x];
    }
    pixelSum = sum;
    opFreeImage(image);
}

const fs::path& poolFolder()
{
    static const fs::path root = [] {
        const fs::path pool = orvane::fuzz::scratchDir() / "pool";
        fs::create_directories(pool / "imagepool" / "fuzz");
        fs::create_directories(pool / "animpool" / "fuzz");
        return pool;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t selector = data[size - 1];
    // The top sixteen selector values name a TGA still, which the host reads without a demuxer.
    const char* name = selector >= 0xF0 ? "/imagepool/fuzz/still.tga"
                                        : kNames[selector % std::size(kNames)];
    const bool asClip = (selector & 0x08) != 0;

    h::resetHost();
    h::setLogSink(h::LogSink::Silent);
    h::setCallRecording(false);
    // Released pixel memory is freed, not kept for the next image, so that the sanitizer sees
    // every use of an image after its release.
    h::setImageCacheBytes(0);
    h::setFieldGeometry(64, 36, 1000);
    if (!h::setPoolRoot(poolFolder())) finding({"the pool root was refused"}, "set-up");
    {
        std::ofstream out(poolFolder() / (name + 1), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size - 1));
    }
    const TxPrefs prefs = *h::makePrefs(name);

    if (!asClip) {
        for (const int32_t type : {OP_TYPE_PIXEL32, OP_TYPE_GREY16, OP_TYPE_GREY8})
            checkImage(txGetOpImage(&prefs, type, 1), "txGetOpImage");
    } else if (TxAnim* anim = txOpenAnim(&prefs, 0)) {
        const uint32_t count = anim->frameCount;
        for (const uint32_t frame : {0u, count / 2, count - 1, count, count + 7, 0u})
            checkImage(txGetAnimImage(anim, 1, frame, 4), "txGetAnimImage");
        txCloseAnim(anim, 0);
    }

    h::checkImageGuards("end of the media");
    if (const std::vector<std::string> live = h::describeLiveHandles(); !live.empty())
        finding(live, "left live");
    if (const std::vector<std::string> misuse = h::misuses(); !misuse.empty())
        finding(misuse, "host misuse");
    return 0;
}
