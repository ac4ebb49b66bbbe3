#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

class CRtcDtls;

// Implemented by the RTC session.
class FLUMEN_INTERNAL IRtcSctpCallback {
public:
    virtual ~IRtcSctpCallback() = default;
    virtual int on_sctp_channel_open() = 0;
    virtual int on_sctp_application_data(const char* data, int len) = 0;
};

// Where an SCTP data channel would stand. This build has no SCTP, so init
// reports failure: a session never believes media go over a channel that
// does not exist.
class FLUMEN_INTERNAL CRtcSctp {
public:
    CRtcSctp(IRtcSctpCallback* callback, CRtcDtls* dtls);
    virtual ~CRtcSctp();

    // -1: no data channel transport.
    int init(int sctpPort, int maxMessageSize);
};

} // namespace Ostrel::Flumen
