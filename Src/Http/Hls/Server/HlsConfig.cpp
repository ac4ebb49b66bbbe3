#include "Http/Hls/Server/HlsConfig.h"

#include "FlumenLog.h"
#include "Http/Hls/Server/HlsDump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Ostrel::Flumen {

namespace {

bool sliceValid(const HlsSliceConfig& s)
{
    return s.tsliveduration > 0 && s.tsvodduration >= 0 && s.tslivenum >= 1 && s.tslivenum <= 10 &&
           s.initlivetsnum >= 1 && s.initlivetsnum <= s.tslivenum && s.fmp4livenum >= 1 && s.fmp4livenum <= 10;
}

bool durationValid(int32_t v) { return v == 0 || v >= 3; }

template <class T>
void copyOut(void* out, const T& value)
{
    *static_cast<T*>(out) = value;
}

} // namespace

CHlsConfig* CHlsConfig::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CHlsConfig* const config = new CHlsConfig();
    return config;
}

void CHlsConfig::reset()
{
    std::lock_guard<std::mutex> g(m_mutex);
    m_settings = HlsSettings();
    m_published.reset();
    m_generation.fetch_add(1, std::memory_order_release);
}

HlsSettings CHlsConfig::snapshot()
{
    return *current();
}

namespace {

// A thread's reference to the shared copy, with the generation it was taken
// at. Every request reads the settings several times on each reactor
// thread; behind the store's lock those reads waited for one another.
struct CurrentSettings {
    const CHlsConfig* owner = nullptr;
    uint64_t generation = 0;
    std::shared_ptr<const HlsSettings> settings;
    // Copies this thread read before a change: a caller may still hold a
    // reference from view(), so they live until the thread is back at the
    // top of a reactor callback.
    std::vector<std::shared_ptr<const HlsSettings>> retired;
};

thread_local CurrentSettings t_current;

} // namespace

const std::shared_ptr<const HlsSettings>& CHlsConfig::threadCopy()
{
    CurrentSettings& mine = t_current;
    if (mine.owner == this && mine.generation == m_generation.load(std::memory_order_acquire)) return mine.settings;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_published) m_published = std::make_shared<const HlsSettings>(m_settings);
    if (mine.settings) mine.retired.push_back(std::move(mine.settings));
    mine.owner = this;
    mine.generation = m_generation.load(std::memory_order_relaxed);
    mine.settings = m_published;
    return mine.settings;
}

std::shared_ptr<const HlsSettings> CHlsConfig::current() { return threadCopy(); }

const HlsSettings& CHlsConfig::view() { return *threadCopy(); }

void CHlsConfig::releaseRetired() { t_current.retired.clear(); }

int CHlsConfig::setConfig(int id, const void* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], set config failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    const int r = store(id, value);
    // Readers holding the settings before keep them whole; new readers
    // take the changed ones.
    if (r == 0) {
        m_published.reset();
        m_generation.fetch_add(1, std::memory_order_release);
    }
    return r;
}

int CHlsConfig::store(int id, const void* value)
{
    HlsSettings& s = m_settings;
    switch (id) {
    case HlsConfigSlice: {
        const auto& slice = *static_cast<const HlsSliceConfig*>(value);
        if (!sliceValid(slice)) {
            FLUMEN_LOG(logWarn,
                       "[%p], configslice invalid, liveduration:%d, vodduration:%d, tslivenum:%d, initlivetsnum:%d, "
                       "fmp4livenum: %d\n",
                       static_cast<void*>(this), slice.tsliveduration, slice.tsvodduration, slice.tslivenum,
                       slice.initlivetsnum, slice.fmp4livenum);
            return -1;
        }
        s.slice = slice;
        return 0;
    }
    case HlsConfigCrossDomain: s.crossDomain = static_cast<const char*>(value); return 0;
    case HlsConfigTsInitType:
        s.tsinitType = *static_cast<const uint32_t*>(value);
        s.sessionMayWait = (s.tsinitType & 1u) != 0;
        return 0;
    case HlsConfigAliveTime: s.alive = *static_cast<const HlsAliveTime*>(value); return 0;
    case HlsConfigCharMap: s.charMapenable = *static_cast<const bool*>(value); return 0;
    case HlsConfigEndSingleChar: s.endsinglechar = *static_cast<const bool*>(value); return 0;
    case HlsConfigMaxSessionConns: s.maxSessionConns = *static_cast<const uint64_t*>(value); return 0;
    case HlsConfigTsSegProc:
        if (value != &s.tssegProc) s.tssegProc = *static_cast<const HlsTsSegProc*>(value);
        return 0;
    case HlsConfigVodSegUnique: s.vodsegUnique = *static_cast<const bool*>(value); return 0;
    case HlsConfigHttpHead: s.httpHead = static_cast<const char*>(value); return 0;
    case HlsConfigPortService: s.portservice = *static_cast<const uint32_t*>(value); return 0;
    case HlsConfigAuthProc:
        if (value != &s.authProc) s.authProc = *static_cast<const HlsAuthProc*>(value);
        return 0;
    case HlsConfigUrlMapProc:
        if (value != &s.urlMapProc) s.urlMapProc = *static_cast<const HlsUrlMapProc*>(value);
        return 0;
    case HlsConfigAuth: s.auth = *static_cast<const HlsAuthConfig*>(value); return 0;
    case HlsConfigFlowStat: s.flowStat = *static_cast<const HlsFlowStatConfig*>(value); return 0;
    case HlsConfigDisconnect: s.disconnect = *static_cast<const bool*>(value); return 0;
    case HlsConfigSpeed: s.speed = *static_cast<const double*>(value); return 0;
    case HlsConfigHostInfo: s.hostinfo = *static_cast<const std::string*>(value); return 0;
    case HlsConfigConnectionClose: s.connectionclose = *static_cast<const bool*>(value); return 0;
    case HlsConfigTcpSndLen: s.tcpSndLen = *static_cast<const int32_t*>(value); return 0;
    case HlsConfigReplayDelayTsNumEx: s.replaydelaytsnumex = *static_cast<const int32_t*>(value); return 0;
    case HlsConfigTrunked: {
        s.trunked = *static_cast<const HlsTrunkedConfig*>(value);
        HlsTrunkedConfig& t = s.trunked;
        if (t.trkedtslicenum < 3) t.trkedtslicenum = 3;
        if (t.inittsnum > t.trkedtslicenum) t.inittsnum = t.trkedtslicenum;
        if (t.trkedfmp4slicenum < 3) t.trkedfmp4slicenum = 3;
        if (t.initfmp4num > t.trkedfmp4slicenum) t.initfmp4num = t.trkedfmp4slicenum;
        return 0;
    }
    case HlsConfigHostProc:
        if (value != &s.hostProc) s.hostProc = *static_cast<const HlsHostProc*>(value);
        return 0;
    case HlsConfigSessionDuration: {
        const auto& d = *static_cast<const HlsSessionDuration*>(value);
        if (!durationValid(d.live) || !durationValid(d.vod)) {
            FLUMEN_LOG(logWarn, "[%p], config Sessionduration invalid, liveduration:%d, vodduration:%d \n",
                       static_cast<void*>(this), d.live, d.vod);
            return -1;
        }
        s.sessionDuration = d;
        return 0;
    }
    case HlsConfigVodETag: s.vodEtag = *static_cast<const bool*>(value); return 0;
    case HlsConfigMaxPendingConns: s.maxPendingConns = *static_cast<const uint64_t*>(value); return 0;
    case HlsConfigMaxQueuedBytes: s.maxQueuedBytes = *static_cast<const uint64_t*>(value); return 0;
    case HlsConfigFirstRequestSeconds:
    case HlsConfigMaxPendingPerAddress:
    case HlsConfigMaxSessionsPerAddress: {
        const int32_t v = *static_cast<const int32_t*>(value);
        const int32_t most = id == HlsConfigFirstRequestSeconds ? PendingIntakeDefaults::maxSeconds : INT32_MAX;
        if (v < 1 || v > most) {
            FLUMEN_LOG(logWarn, "[%p], config %d: %d out of range [1, %d]\n", static_cast<void*>(this), id, v, most);
            return -1;
        }
        (id == HlsConfigFirstRequestSeconds     ? s.firstRequestSeconds
         : id == HlsConfigMaxPendingPerAddress ? s.maxPendingPerAddress
                                               : s.maxSessionsPerAddress) = v;
        return 0;
    }
    case HlsConfigCorsOrigins: {
        const char* text = static_cast<const char*>(value);
        const int e = CCorsPolicy::parse(text, s.cors);
        if (e != CorsSettingError::ok) {
            FLUMEN_LOG(logWarn, "[%p], cors origins refused (%d)\n", static_cast<void*>(this), e);
            return -1;
        }
        s.corsText = text;
        return 0;
    }
    default:
        FLUMEN_LOG(logError, "[%p], unsupport config = %d \n", static_cast<void*>(this), id);
        return -1;
    }
}

int CHlsConfig::getConfig(int id, void* out)
{
    if (!out) {
        FLUMEN_LOG(logError, "[%p], set config failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    const HlsSettings& s = m_settings;
    switch (id) {
    case HlsConfigSlice: copyOut(out, s.slice); return 0;
    case HlsConfigCrossDomain: copyOut(out, s.crossDomain); return 0;
    case HlsConfigTsInitType: copyOut(out, s.tsinitType); return 0;
    case HlsConfigAliveTime: copyOut(out, s.alive); return 0;
    case HlsConfigCharMap: copyOut(out, s.charMapenable); return 0;
    case HlsConfigEndSingleChar: copyOut(out, s.endsinglechar); return 0;
    case HlsConfigMaxSessionConns: copyOut(out, s.maxSessionConns); return 0;
    case HlsConfigTsSegProc: copyOut(out, s.tssegProc); return 0;
    case HlsConfigVodSegUnique: copyOut(out, s.vodsegUnique); return 0;
    case HlsConfigPortService: copyOut(out, s.portservice); return 0;
    case HlsConfigAuthProc: copyOut(out, s.authProc); return 0;
    case HlsConfigUrlMapProc: copyOut(out, s.urlMapProc); return 0;
    case HlsConfigAuth: copyOut(out, s.auth); return 0;
    case HlsConfigFlowStat: copyOut(out, s.flowStat); return 0;
    case HlsConfigDisconnect: copyOut(out, s.disconnect); return 0;
    case HlsConfigSpeed: copyOut(out, s.speed); return 0;
    case HlsConfigHostInfo: copyOut(out, s.hostinfo); return 0;
    case HlsConfigConnectionClose: copyOut(out, s.connectionclose); return 0;
    case HlsConfigTcpSndLen: copyOut(out, s.tcpSndLen); return 0;
    case HlsConfigReplayDelayTsNumEx: copyOut(out, s.replaydelaytsnumex); return 0;
    case HlsConfigTrunked: copyOut(out, s.trunked); return 0;
    case HlsConfigHostProc: copyOut(out, s.hostProc); return 0;
    case HlsConfigSessionDuration: copyOut(out, s.sessionDuration); return 0;
    case HlsConfigVodETag: copyOut(out, s.vodEtag); return 0;
    case HlsConfigMaxPendingConns: copyOut(out, s.maxPendingConns); return 0;
    case HlsConfigMaxQueuedBytes: copyOut(out, s.maxQueuedBytes); return 0;
    case HlsConfigFirstRequestSeconds: copyOut(out, s.firstRequestSeconds); return 0;
    case HlsConfigMaxPendingPerAddress: copyOut(out, s.maxPendingPerAddress); return 0;
    case HlsConfigMaxSessionsPerAddress: copyOut(out, s.maxSessionsPerAddress); return 0;
    case HlsConfigCorsOrigins: copyOut(out, s.corsText); return 0;
    default:
        FLUMEN_LOG(logError, "[%p], unsupport config = %d \n", static_cast<void*>(this), id);
        return -1;
    }
}

void CHlsConfig::dump(bool toConsole)
{
    HlsSettings s = snapshot();
    HLS_DUMP_LINE(toConsole, "HlsConfig: \n");
    HLS_DUMP_LINE(toConsole, "tsliveduration:     %d    \n", s.slice.tsliveduration);
    HLS_DUMP_LINE(toConsole, "tsvodduration:      %d    \n", s.slice.tsvodduration);
    HLS_DUMP_LINE(toConsole, "tslivenum:        %d    \n", s.slice.tslivenum);
    HLS_DUMP_LINE(toConsole, "livedelay:        %d    \n", s.slice.livedelay);
    HLS_DUMP_LINE(toConsole, "voddelay:         %d    \n", s.slice.voddelay);
    HLS_DUMP_LINE(toConsole, "initlivetsnum:    %d    \n", s.slice.initlivetsnum);
    HLS_DUMP_LINE(toConsole, "ts_transportstrategy:%d \n", s.slice.ts_transportstrategy);
    HLS_DUMP_LINE(toConsole, "fmp4livenum:\t\t%d\t\n", s.slice.fmp4livenum);
    HLS_DUMP_LINE(toConsole, "m_urlMapProc.empty:(%d) \n", s.urlMapProc.empty() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "tsinit_type:      %#x   \n", s.tsinitType);
    HLS_DUMP_LINE(toConsole, "live aLive count: %d    \n", s.alive.live);
    HLS_DUMP_LINE(toConsole, "vod  aLive count: %d    \n", s.alive.vod);
    HLS_DUMP_LINE(toConsole, "live session duration count: %d    \n", s.sessionDuration.live);
    HLS_DUMP_LINE(toConsole, "vod  session duration count: %d    \n", s.sessionDuration.vod);
    HLS_DUMP_LINE(toConsole, "charMapenable:    %d    \n", s.charMapenable ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "endsinglechar:    %d    \n", s.endsinglechar ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "max_sessionconns: %" PRIu64 "\n", s.maxSessionConns);
    HLS_DUMP_LINE(toConsole, "first_request_seconds: %d\n", s.firstRequestSeconds);
    HLS_DUMP_LINE(toConsole, "max_pending_per_address: %d\n", s.maxPendingPerAddress);
    HLS_DUMP_LINE(toConsole, "max_sessions_per_address: %d\n", s.maxSessionsPerAddress);
    HLS_DUMP_LINE(toConsole, "tsseg_proc.empty:(%d)   \n", s.tssegProc.empty() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "vodseg_unique:    %d    \n", s.vodsegUnique ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "portservice:      %#x   \n", s.portservice);
    HLS_DUMP_LINE(toConsole, "authProc.empty:  (%d)   \n", s.authProc.empty() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "authtype:         %d (None-0, Basic-1, Digest-2, Alter-3)  \n", s.auth.authtype);
    HLS_DUMP_LINE(toConsole, "checkchn:         %d    \n", s.auth.checkchn ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "disconnect:\t\t  %d\t\n", s.disconnect ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "speed:\t\t\t  %lf\t\n", s.speed);
    HLS_DUMP_LINE(toConsole, "hostinfo:\t\t  %s\t\n", s.hostinfo.c_str());
    HLS_DUMP_LINE(toConsole, "connectionclose:  %d\t\n", s.connectionclose ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "tcpSndLen:\t      %d\t\n", s.tcpSndLen);
    HLS_DUMP_LINE(toConsole, "replaydelaytsnumex:%d\t\n", s.replaydelaytsnumex);
    HLS_DUMP_LINE(toConsole, "onlytstrked       :%d\t\n", s.trunked.onlytstrked ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "inittsnum    :%d\t\n", s.trunked.inittsnum);
    HLS_DUMP_LINE(toConsole, "trkedtslicenum    :%d\t\n", s.trunked.trkedtslicenum);
    HLS_DUMP_LINE(toConsole, "initfmp4num    :%d\t\n", s.trunked.initfmp4num);
    HLS_DUMP_LINE(toConsole, "trkedfmp4slicenum    :%d\t\n", s.trunked.trkedfmp4slicenum);
    HLS_DUMP_LINE(toConsole, "replym3u8_minindex:%d\t\n", s.trunked.replym3u8_minindex);
    HLS_DUMP_LINE(toConsole, "hostProc.empty:\t  (%d)\t\n", s.hostProc.empty() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "vodEtag enable:\t  (%d)\t\n", s.vodEtag ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "max_pendingconns: %" PRIu64 "\n", s.maxPendingConns);
    HLS_DUMP_LINE(toConsole, "max_queuedbytes:  %" PRIu64 "\n", s.maxQueuedBytes);
}

} // namespace Ostrel::Flumen
