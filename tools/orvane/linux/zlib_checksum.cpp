// zlib's Adler-32 checksum, given to the whole process by this program.
//
// The PNG decoder (FFmpeg's, through zlib's inflate) checks each picture's Adler-32 over every
// byte it inflates. zlib's own loop does a byte at a time: over the 4K animation's 33 MB frames
// it took over a third of the decoding. zlib calls its checksum through the dynamic symbol
// table, so the definitions below, exported by the program (linked with -rdynamic), take its
// place for every caller in the process: libdeflate's vectorised form, the same sums.
//
// Only Linux's dynamic linker is asked to do this; elsewhere zlib keeps its own.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include <libdeflate.h>

extern "C" {

// zlib's contract: a null buffer gives the initial value 1, whatever `adler` is. The sums of a
// checksum zlib made (each half below 65521) continue as zlib would continue them.
uLong adler32_z(uLong adler, const Bytef* buf, z_size_t len)
{
    if (buf == nullptr) {
        return 1;
    }
    return libdeflate_adler32(static_cast<uint32_t>(adler), buf, len);
}

uLong adler32(uLong adler, const Bytef* buf, uInt len)
{
    return adler32_z(adler, buf, len);
}

}  // extern "C"
