#pragma once
// The one process-wide store of the HLS settings. Readers share one
// immutable copy (current) or take a whole one (snapshot), so no reader sees
// a half written text or procedure.

#include "Flumen/Export.h"
#include "Flumen/HlsService.h"
#include "Http/Protocol/Cors.h"
#include "Util/PendingIntake.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Ostrel::Flumen {

struct HlsSettings {
    HlsSliceConfig slice;
    HlsTrunkedConfig trunked;
    HlsUrlMapProc urlMapProc;
    std::string crossDomain;
    uint32_t tsinitType = 0;
    // What the sessions apply: bit 0 of the last tsinit_type set, 1 before.
    bool sessionMayWait = true;
    HlsAliveTime alive;
    bool charMapenable = false;
    bool endsinglechar = false;
    uint64_t maxSessionConns = 2048;
    HlsTsSegProc tssegProc;
    bool vodsegUnique = false;
    std::string httpHead;
    uint32_t portservice = 1;
    HlsAuthProc authProc;
    HlsAuthConfig auth{HlsAuthType::notSet};
    HlsFlowStatConfig flowStat;
    bool disconnect = true;
    double speed = 8.0;
    std::string hostinfo;
    bool connectionclose = false;
    int32_t tcpSndLen = 0;
    int32_t replaydelaytsnumex = 1;
    HlsHostProc hostProc;
    HlsSessionDuration sessionDuration;
    bool vodEtag = false;
    uint64_t maxPendingConns = 256;
    uint64_t maxQueuedBytes = 0;
    int32_t firstRequestSeconds = PendingIntakeDefaults::firstRequestSeconds;
    int32_t maxPendingPerAddress = PendingIntakeDefaults::maxPendingPerAddress;
    int32_t maxSessionsPerAddress = PendingIntakeDefaults::maxSessionsPerAddress;
    CCorsPolicy cors;
    std::string corsText = "*";
};

class FLUMEN_INTERNAL CHlsConfig {
public:
    static CHlsConfig* instance();
    // 0 stored, -1 refused (value unchanged).
    int setConfig(int id, const void* value);
    // 0 copied, -1 refused. Ids 2 and 32 give a copy of the text (std::string).
    int getConfig(int id, void* out);
    HlsSettings snapshot();
    // The settings as they are now, shared with every other reader until
    // the next change: the per-request readers take no copy of the texts,
    // and a thread takes the store's lock only on its first read after a
    // change.
    std::shared_ptr<const HlsSettings> current();
    // The same settings without touching the shared count: the reference
    // holds until releaseRetired() on this thread, whatever changes meanwhile.
    const HlsSettings& view();
    // Only where no reference from view() is held on this thread (the top
    // of a reactor callback).
    static void releaseRetired();
    void dump(bool toConsole);
    // Back to the defaults (tests).
    void reset();

private:
    // This thread's copy of the settings, taken again after a change.
    const std::shared_ptr<const HlsSettings>& threadCopy();
    // Under m_mutex: setConfig's change of m_settings.
    int store(int id, const void* value);

    std::mutex m_mutex;
    HlsSettings m_settings;
    // The copy readers share; made again after a change.
    std::shared_ptr<const HlsSettings> m_published;
    // Raised under m_mutex by every change: a thread's own reference to the
    // shared copy is good while this has not moved.
    std::atomic<uint64_t> m_generation{1};
};

} // namespace Ostrel::Flumen
