// The Adler-32 the command-line host gives the process in place of zlib's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The checksum as defined: two sums modulo 65521, one byte at a time.
uint32_t plainAdler32(uint32_t adler, const uint8_t* data, size_t length)
{
    uint32_t a = adler & 0xFFFFu;
    uint32_t b = adler >> 16;
    for (size_t i = 0; i < length; ++i) {
        a = (a + data[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

// Random bytes from a printed seed, at every length from 0 to 67, around zlib's block of 5552
// bytes and up to 1 MB, at four byte offsets, continued from checksums zlib could have made.
TEST(ZlibChecksumTest, SumsAreTheDefinitionsForEveryLengthOffsetAndStart)
{
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes((size_t{1} << 20) + 64);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 67; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {5551, 5552, 5553, 11104, 65536, 1 << 20}) {
        lengths.push_back(n);
    }
    for (const size_t length : lengths) {
        for (size_t offset = 0; offset < 4; ++offset) {
            // 1 (a new checksum), the largest halves, and one drawn at random.
            for (const uint32_t start :
                 {1u, 65520u << 16 | 65520u, (static_cast<uint32_t>(random()) % 65521u) << 16 |
                                                 static_cast<uint32_t>(random()) % 65521u}) {
                const uint8_t* data = bytes.data() + offset;
                const uint32_t expected = plainAdler32(start, data, length);
                ASSERT_EQ(expected, adler32_z(start, data, length)) << length << " bytes at +" << offset;
                ASSERT_EQ(expected, adler32(start, data, static_cast<uInt>(length)));
            }
        }
    }
    // A null buffer gives the start of a new checksum.
    EXPECT_EQ(1u, adler32(0, nullptr, 0));
    EXPECT_EQ(1u, adler32_z(12345, nullptr, 99));
    // Pieces give the checksum of the whole.
    uLong pieces = adler32(0, nullptr, 0);
    for (size_t at = 0; at < 100000; at += 777) {
        pieces = adler32_z(pieces, bytes.data() + at, std::min<size_t>(777, 100000 - at));
    }
    EXPECT_EQ(plainAdler32(1, bytes.data(), 100000), pieces);
}

// The process's symbol for zlib's calls is this one (the program exports it), and zlib's
// deflate and inflate, checking each stream's Adler-32 with it, take a good stream and refuse one
// whose data no longer match its checksum.
TEST(ZlibChecksumTest, ZlibChecksStreamsWithIt)
{
    EXPECT_EQ(reinterpret_cast<void*>(&adler32), dlsym(RTLD_DEFAULT, "adler32"));
    EXPECT_EQ(reinterpret_cast<void*>(&adler32_z), dlsym(RTLD_DEFAULT, "adler32_z"));
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(Z_OK, compress2(packed.data(), &packedSize, data.data(), static_cast<uLong>(data.size()), 1));
    packed.resize(packedSize);
    std::vector<uint8_t> out(data.size());
    uLongf outSize = static_cast<uLongf>(out.size());
    ASSERT_EQ(Z_OK, uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packed.size())));
    EXPECT_EQ(data, out);
    // The stream ends with the big-endian checksum of the data.
    const uint32_t sum = plainAdler32(1, data.data(), data.size());
    const uint8_t* tail = packed.data() + packed.size() - 4;
    EXPECT_EQ(sum, uint32_t{tail[0]} << 24 | uint32_t{tail[1]} << 16 | uint32_t{tail[2]} << 8 | tail[3]);
    packed[packed.size() - 1] ^= 1;
    outSize = static_cast<uLongf>(out.size());
    EXPECT_EQ(Z_DATA_ERROR, uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packed.size())));
}

}  // namespace
