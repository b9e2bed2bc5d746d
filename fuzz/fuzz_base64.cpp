// Base64::decode on any input, with round trips through the encoder.
#include "cert/Base64.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Skipping inputs over 1 MiB also keeps size and every length derived from it within int
    // range.
    if (size > (1 << 20))
        return 0;
    const int len = static_cast<int>(size);
    const char* text = reinterpret_cast<const char*>(data);

    // Decoding: never beyond the buffer; a success re-encodes and decodes to the same bytes.
    std::vector<uint8_t> decoded(size / 4 * 3 + 1);
    // The -1 start means a successful decode that never sets the length fails the range check
    // below.
    int decodedLen = -1;
    if (Base64::decode(text, len, decoded.data(), static_cast<int>(decoded.size()), &decodedLen) == 0) {
        // Base64 of len characters holds at most len/4*3 bytes; for example, 8 characters give at
        // most 6.
        if (decodedLen < 0 || decodedLen > len / 4 * 3)
            std::abort();
        // This is exactly the encoded length plus a terminator: 5 bytes give (5+2)/3*4 = 8
        // characters, plus one for NUL.
        std::vector<char> encoded(static_cast<size_t>((decodedLen + 2) / 3 * 4 + 1));
        int encodedLen = 0;
        if (Base64::encode(decoded.data(), decodedLen, encoded.data(), static_cast<int>(encoded.size()), &encodedLen)
            != 0)
            std::abort();
        std::vector<uint8_t> again(static_cast<size_t>(encodedLen / 4 * 3 + 1));
        int againLen = 0;
        if (Base64::decode(encoded.data(), encodedLen, again.data(), static_cast<int>(again.size()), &againLen) != 0
            || againLen != decodedLen
            || std::memcmp(again.data(), decoded.data(), static_cast<size_t>(decodedLen)) != 0)
            std::abort();
    }

    // Encoding the raw bytes: exact length, NUL-terminated, and it decodes back.
    std::vector<char> encoded((size + 2) / 3 * 4 + 1, 'X');
    int encodedLen = 0;
    // The 'X' fill means the NUL check passes only if encode wrote the terminator itself.
    if (Base64::encode(data, len, encoded.data(), static_cast<int>(encoded.size()), &encodedLen) != 0
        || static_cast<size_t>(encodedLen) != encoded.size() - 1 || encoded[static_cast<size_t>(encodedLen)] != '\0')
        std::abort();
    // A buffer one byte short must make encode return -1, which shows the exact size is also the
    // smallest it accepts.
    if (Base64::encode(data, len, encoded.data(), static_cast<int>(encoded.size()) - 1, &encodedLen) != -1)
        std::abort();
    std::vector<uint8_t> back(size + 3);
    int backLen = 0;
    // The decode must give back exactly size bytes equal to the input; memcmp is skipped for empty
    // input.
    if (Base64::decode(encoded.data(), encodedLen, back.data(), static_cast<int>(back.size()), &backLen) != 0
        || static_cast<size_t>(backLen) != size || (size && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
