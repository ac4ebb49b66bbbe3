#include "Corsa/Separator/OXSeparator.h"

#include "Corsa/PrintLog.h"
#include "Corsa/Separator/PrivateMediaHead.h"

#include <limits>

namespace Corsa {

COXSeparator::COXSeparator() { CORSA_LOG(logDebug, "[%p], COXSeparator create\n", static_cast<void*>(this)); }

COXSeparator::~COXSeparator() { CORSA_LOG(logDebug, "[%p], COXSeparator destroy\n", static_cast<void*>(this)); }

int COXSeparator::mediaHeader(const uint8_t* p, uint32_t avail, MediaHeader& h)
{
    // The frame limit is checked by the caller, which logs it in its own words.
    PrivateMediaHead head;
    const int r = readPrivateMediaHead(p, avail, std::numeric_limits<uint32_t>::max(), head, this);
    if (r != 1)
        return r;
    h.headerLen = head.headerLen;
    h.length = head.length;
    h.channel = head.channel;
    h.dataType = head.dataType;
    h.operId = head.operId;
    return 1;
}

}  // namespace Corsa
