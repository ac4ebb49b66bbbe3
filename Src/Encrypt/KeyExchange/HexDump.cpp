#include "Encrypt/KeyExchange/HexDump.h"

namespace Ostrel::Flumen {

std::string hexDumpString(const unsigned char* data, int length, int maximum)
{
    constexpr size_t limit = 16384;
    std::string text;
    if (!data || length < 1 || maximum < 1)
        return text;
    static const char digits[] = "0123456789abcdef";
    const int count = length < maximum ? length : maximum;
    for (int i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        const size_t need = 2 + (last ? 0 : 1) + (!last && (i + 1) % 128 == 0 ? 1 : 0);
        if (text.size() + need > limit)
            break;
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
        if (!last) {
            text += ' ';
            if ((i + 1) % 128 == 0)
                text += '\n';
        }
    }
    return text;
}

} // namespace Ostrel::Flumen
