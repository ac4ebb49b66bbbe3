/*
 * Fills the fixed-size parameter record and converts it to the extended form with a std::string
 * text.
 */
#include "Corsa/TransformatParameter.h"

#include <cstring>

namespace Corsa {

TransformatParameter::TransformatParameter()
{
    // Clears padding as well as fields, so members must stay plain data that zero bytes can
    // represent.
    std::memset(this, 0, sizeof(*this));
    d = -1;
}

bool TransformatParameter::setText(const char* value)
{
    std::memset(text, 0, sizeof(text));
    if (!value)
        return true;
    const size_t n = std::strlen(value);
    // Keeps the last byte for the terminator; a longer text is cut and reported as false.
    const size_t kept = n < sizeof(text) - 1 ? n : sizeof(text) - 1;
    std::memcpy(text, value, kept);
    return kept == n;
}

bool TransformatParameter::setText(const std::string& value)
{
    std::memset(text, 0, sizeof(text));
    const size_t kept = value.size() < sizeof(text) - 1 ? value.size() : sizeof(text) - 1;
    std::memcpy(text, value.data(), kept);
    return kept == value.size();
}

TransformatParameterEx::TransformatParameterEx(const TransformatParameter& p)
    : type(p.type),
      text(p.text, strnlen(p.text, sizeof(p.text))),
      a(static_cast<uint32_t>(p.a)),
      b(static_cast<uint32_t>(p.b)),
      c(p.c),
      d(static_cast<uint64_t>(p.d)),
      realSdp(realSdpOf(text))
{
}

uint8_t TransformatParameterEx::realSdpOf(const std::string& text)
{
    // On unless the text contains exactly "realsdp:false"; the match is case-sensitive.
    return text.find("realsdp:false") == std::string::npos ? 1 : 0;
}

} // namespace Corsa
