/*
 * Refuses the SCTP transport: init logs a warning and returns -1 whatever its arguments, and the
 * constructor ignores its own.
 */
#include "WebRtc/Protocol/Sctp/RtcSctp.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

CRtcSctp::CRtcSctp(IRtcSctpCallback*, CRtcDtls*) {}

CRtcSctp::~CRtcSctp()
{
    FLUMEN_LOG(logInfo, "[%p], SCTP: sctp destoryed.\n", this);
}

int CRtcSctp::init(int, int)
{
    FLUMEN_LOG(logWarn, "[%p], SCTP: sctp not support, data channel transport refused.\n", this);
    return -1;
}

} // namespace Ostrel::Flumen
