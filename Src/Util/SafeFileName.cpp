/*
 * Accepts a name only if both its raw and its unescaped form pass, so %2e%2e fails.
 */
#include "Util/SafeFileName.h"

#include "Rtsp/RtspDefs.h"

namespace Ostrel::Flumen {

namespace {

bool safeText(const std::string& text)
{
    if (text.empty() || text[0] == '/' || text.find("..") != std::string::npos ||
        text.find('\\') != std::string::npos)
        return false;
    // Unsigned, so that bytes from 0x80 up do not compare below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool isSafeFileName(const std::string& name)
{
    return safeText(name) && safeText(dealEscapeUrl(name.c_str(), static_cast<unsigned>(name.size())));
}

} // namespace Ostrel::Flumen
