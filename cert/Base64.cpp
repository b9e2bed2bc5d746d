#include "cert/Base64.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every byte outside the alphabet, "=" included, maps to this marker (bit 6 set, so one OR
// over a group's four values finds any of them).
constexpr uint8_t kInvalid = 127;
constexpr uint8_t kInvalidBit = 64;

constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table {};
    for (auto& v : table)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

// The two characters of every 12-bit value: three input bytes take two lookups.
constexpr std::array<char, 2 * 4096> makePairTable()
{
    std::array<char, 2 * 4096> table {};
    for (int v = 0; v < 4096; ++v) {
        table[static_cast<size_t>(2 * v)] = kAlphabet[v >> 6];
        table[static_cast<size_t>(2 * v + 1)] = kAlphabet[v & 63];
    }
    return table;
}

// The value of each character already shifted into its place in a 24-bit group, or a
// bit above the group for a character outside the alphabet: four lookups, one OR, one test.
constexpr uint32_t kBadGroup = 1u << 24;
constexpr std::array<uint32_t, 256> makeShiftedTable(int shift)
{
    std::array<uint32_t, 256> table {};
    const auto values = makeDecodeTable();
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = values[static_cast<size_t>(c)] == kInvalid
            ? kBadGroup
            : static_cast<uint32_t>(values[static_cast<size_t>(c)]) << shift;
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();
constexpr std::array<uint32_t, 256> kDecode0 = makeShiftedTable(18);
constexpr std::array<uint32_t, 256> kDecode1 = makeShiftedTable(12);
constexpr std::array<uint32_t, 256> kDecode2 = makeShiftedTable(6);
constexpr std::array<uint32_t, 256> kDecode3 = makeShiftedTable(0);
constexpr std::array<char, 2 * 4096> kPairs = makePairTable();

} // namespace

namespace Base64 {

int encode(const uint8_t* data, int size, char* out, int outSize, int* outLen)
{
    if (!out || size < 0 || (size > 0 && !data))
        return -1;
    // Computed in 64 bits so that a size near INT_MAX cannot overflow the length check.
    const long long groups = (static_cast<long long>(size) + 2) / 3;
    if (outSize < groups * 4 + 1)
        return -1;
    if (outLen)
        *outLen = static_cast<int>(groups * 4);

    char* o = out;
    const uint8_t* p = data;
    const uint8_t* const fullEnd = data + size / 3 * 3;
    for (; p != fullEnd; p += 3, o += 4) {
        const unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
        std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
    }
    const int rest = size % 3;
    if (rest == 2) {
        const uint8_t b0 = p[0], b1 = p[1];
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = kAlphabet[(b1 & 15) << 2];
        o[3] = '=';
        o += 4;
    } else if (rest == 1) {
        const uint8_t b0 = p[0];
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[(b0 & 3) << 4];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
    return 0;
}

int decode(const char* text, int len, uint8_t* out, int outSize, int* outLen)
{
    if (!out || !outLen || len < 0 || len % 4 != 0 || (len > 0 && !text))
        return -1;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    int n = 0; // bytes decoded so far (kept local: stores to out could alias *outLen)
    for (int i = 0; i < len; i += 4) {
        const uint8_t* g = in + i;
        const uint32_t v = kDecode0[g[0]] | kDecode1[g[1]] | kDecode2[g[2]] | kDecode3[g[3]];
        if (!(v & kBadGroup)) {
            if (outSize - n < 3) {
                *outLen = n;
                return -1;
            }
            out[n] = static_cast<uint8_t>(v >> 16);
            out[n + 1] = static_cast<uint8_t>(v >> 8);
            out[n + 2] = static_cast<uint8_t>(v);
            n += 3;
            continue;
        }
        if (g[3] != '=') {
            *outLen = n;
            return -1;
        }
        // A padded group: "xx==" gives one byte, "xxx=" two. It may stand anywhere.
        const int count = g[2] == '=' ? 1 : 2;
        const unsigned x0 = kDecode[g[0]], x1 = kDecode[g[1]];
        const unsigned x2 = count == 2 ? kDecode[g[2]] : 0;
        if (outSize - n < count || ((x0 | x1 | x2) & kInvalidBit)) {
            *outLen = n;
            return -1;
        }
        out[n] = static_cast<uint8_t>((x0 << 2) | (x1 >> 4));
        if (count == 2)
            out[n + 1] = static_cast<uint8_t>(((x1 << 4) | (x2 >> 2)) & 255);
        n += count;
    }
    *outLen = n;
    return 0;
}

} // namespace Base64
