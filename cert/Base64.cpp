#include "cert/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 127;

constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table {};
    for (auto& v : table)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

inline uint8_t value(char c)
{
    return kDecode[static_cast<uint8_t>(c)];
}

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
    int i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint8_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        o[3] = kAlphabet[b2 & 63];
        o += 4;
    }
    const int rest = size - i;
    if (rest == 2) {
        const uint8_t b0 = data[i], b1 = data[i + 1];
        o[0] = kAlphabet[b0 >> 2];
        o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = kAlphabet[(b1 & 15) << 2];
        o[3] = '=';
        o += 4;
    } else if (rest == 1) {
        const uint8_t b0 = data[i];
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
    *outLen = 0;
    for (int i = 0; i < len; i += 4) {
        const char c0 = text[i], c1 = text[i + 1], c2 = text[i + 2], c3 = text[i + 3];
        int count;
        if (c2 == '=' && c3 == '=')
            count = 1;
        else if (c3 == '=')
            count = 2;
        else
            count = 3;
        // Every byte of the group must fit, not only the first one.
        if (outSize - *outLen < count)
            return -1;
        const uint8_t x0 = value(c0), x1 = value(c1);
        const uint8_t x2 = count >= 2 ? value(c2) : 0;
        const uint8_t x3 = count == 3 ? value(c3) : 0;
        if (x0 == kInvalid || x1 == kInvalid || x2 == kInvalid || x3 == kInvalid)
            return -1;
        uint8_t* o = out + *outLen;
        o[0] = static_cast<uint8_t>((x0 << 2) | (x1 >> 4));
        if (count >= 2)
            o[1] = static_cast<uint8_t>(((x1 << 4) | (x2 >> 2)) & 255);
        if (count == 3)
            o[2] = static_cast<uint8_t>(((x2 << 6) | x3) & 255);
        *outLen += count;
    }
    return 0;
}

} // namespace Base64
