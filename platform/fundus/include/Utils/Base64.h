#pragma once

#include "Fundus/Export.h"

namespace Utils {

// Base64 with the standard alphabet (RFC 4648 section 4), '=' padding.
// Every function takes the room it may write and never writes beyond it;
// lengths are in bytes, results are -1 for bad arguments, a destination too
// small or text that is not Base64.

// Length of the text for srcLen bytes, without a terminating NUL.
FUNDUS_API int base64EncodeLen(int srcLen);
// Encodes and NUL-terminates: dstSize must be at least
// base64EncodeLen(srcLen) + 1. Returns the text length.
FUNDUS_API int base64Encode(char* dst, int dstSize, const void* src, int srcLen);

// Same length as base64EncodeLen.
FUNDUS_API int base64EncodeLenEx(int srcLen);
// Encodes without a NUL (for buffers that hold exactly the text): dstSize
// must be at least base64EncodeLenEx(srcLen). Returns the text length.
FUNDUS_API int base64EncodeEx(char* dst, int dstSize, const void* src, int srcLen);

// Number of bytes a NUL-terminated text decodes to (its Base64 characters
// up to the padding or the first character outside the alphabet).
FUNDUS_API int base64DecodeLen(const char* src);
// Decodes a NUL-terminated text. Returns the number of bytes written.
FUNDUS_API int base64Decode(void* dst, int dstSize, const char* src);

// As above for a text of at most srcLen characters (it may also end at a
// NUL before).
FUNDUS_API int base64DecodeLenEx2(const char* src, int srcLen);
FUNDUS_API int base64DecodeEx2(void* dst, int dstSize, const char* src, int srcLen);

} // namespace Utils
