#pragma once

#include <cstdint>

// Standard Base64 ("=" padding, no line breaks) into caller buffers. 0 on success, -1 on failure.
namespace Base64 {
int encode(const uint8_t* data, int size, char* out, int outSize, int* outLen);
int decode(const char* text, int len, uint8_t* out, int outSize, int* outLen);
} // namespace Base64
