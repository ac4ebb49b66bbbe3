#pragma once

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

class CRtspClientSession;
class CRtspClientSessionImpl;

// The option table of the exported client class. Every option checks its
// value's length (and range where it has one) before reading it; a refusal
// is logged with the option's name and leaves the engine as it was.
class FLUMEN_INTERNAL CRtspClientConfig {
public:
    // 0 accepted, -1 refused.
    static int apply(CRtspClientSession& handle, CRtspClientSessionImpl& engine, int option, const void* value,
                     int length);

private:
    static int applyFlags(CRtspClientSessionImpl& engine, int option, const void* value, int length);
    static int applyRecords(CRtspClientSession& handle, CRtspClientSessionImpl& engine, int option,
                            const void* value, int length);
    static int applyStreamInfo(CRtspClientSession& handle, CRtspClientSessionImpl& engine, const void* value,
                               int length);
    static int applyRemoteTime(CRtspClientSessionImpl& engine, const void* value, int length);
    static int applyMultiPath(CRtspClientSessionImpl& engine, const void* value, int length);
};

} // namespace Ostrel::Flumen
