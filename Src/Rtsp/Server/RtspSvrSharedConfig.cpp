#include "Rtsp/Server/RtspSvrSharedConfig.h"

namespace Ostrel::Flumen {

namespace {

struct SharedState {
    Fundus::CRecursiveMutex mutex;
    RtspSvrSessionConfig config;
    Fundus::CRecursiveMutex pliantMutex;
    Memory::TSharedPtr<CPliantAdaptorConfig> pliant;
};

// Built on first use and kept to process exit: sessions ending late in the
// exit sequence may still read it.
SharedState& state()
{
    static SharedState* shared = new SharedState();
    return *shared;
}

} // namespace

Fundus::CRecursiveMutex& sharedSessionConfigMutex() { return state().mutex; }

const RtspSvrSessionConfig& sharedSessionConfigLocked() { return state().config; }

RtspSvrSessionConfig sharedSessionConfig()
{
    Fundus::CGuard guard(state().mutex);
    return state().config;
}

RtspSvrSessionConfig replaceSharedSessionConfig(const RtspSvrSessionConfig& config)
{
    Fundus::CGuard guard(state().mutex);
    RtspSvrSessionConfig old = state().config;
    state().config = config;
    return old;
}

Memory::TSharedPtr<CPliantAdaptorConfig> sharedPliantAdaptorConfig()
{
    Fundus::CGuard guard(state().pliantMutex);
    return state().pliant;
}

void replaceSharedPliantAdaptorConfig(const Memory::TSharedPtr<CPliantAdaptorConfig>& config)
{
    Memory::TSharedPtr<CPliantAdaptorConfig> previous;
    {
        Fundus::CGuard guard(state().pliantMutex);
        previous = state().pliant;
        state().pliant = config;
    }
    // `previous` loses its reference here, outside the lock.
}

bool sameEncodeConfig(const CEncodeConfig& a, const CEncodeConfig& b)
{
    if (a.count != b.count || a.entries.size() != b.entries.size()) {
        return false;
    }
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const EncodeChannelConfig& x = a.entries[i];
        const EncodeChannelConfig& y = b.entries[i];
        if (x.channel != y.channel || x.subStream != y.subStream || x.svc != y.svc || x.bitRate != y.bitRate ||
            x.vbr != y.vbr) {
            return false;
        }
    }
    return true;
}

} // namespace Ostrel::Flumen
