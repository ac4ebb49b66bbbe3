#include "Http/Hls/Server/HlsConfig.h"

#include "Config/SettingRows.h"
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

using SettingRows::Row;

#define HLS_FIELD(member) SETTING_FIELD(HlsSettings, member)

// The settings by id. A few take their value in a form of their own (text,
// or a record checked as a whole) and are stored in CHlsConfig::store; their
// rows serve the get.
const Row settingRows[] = {
    SettingRows::objectRow<HlsSliceConfig>(HlsConfigSlice, "Slice", HLS_FIELD(slice)),
    SettingRows::objectRow<std::string>(HlsConfigCrossDomain, "CrossDomain", HLS_FIELD(crossDomain)),
    SettingRows::uint32Row(HlsConfigTsInitType, "TsInitType", HLS_FIELD(tsinitType)),
    SettingRows::objectRow<HlsAliveTime>(HlsConfigAliveTime, "AliveTime", HLS_FIELD(alive)),
    SettingRows::objectRow<bool>(HlsConfigCharMap, "CharMap", HLS_FIELD(charMapenable)),
    SettingRows::objectRow<bool>(HlsConfigEndSingleChar, "EndSingleChar", HLS_FIELD(endsinglechar)),
    SettingRows::objectRow<uint64_t>(HlsConfigMaxSessionConns, "MaxSessionConns", HLS_FIELD(maxSessionConns)),
    SettingRows::objectRow<HlsTsSegProc>(HlsConfigTsSegProc, "TsSegProc", HLS_FIELD(tssegProc)),
    SettingRows::objectRow<bool>(HlsConfigVodSegUnique, "VodSegUnique", HLS_FIELD(vodsegUnique)),
    SettingRows::objectRow<std::string>(HlsConfigHttpHead, "HttpHead", HLS_FIELD(httpHead), SettingRows::noGet),
    SettingRows::uint32Row(HlsConfigPortService, "PortService", HLS_FIELD(portservice)),
    SettingRows::objectRow<HlsAuthProc>(HlsConfigAuthProc, "AuthProc", HLS_FIELD(authProc)),
    SettingRows::objectRow<HlsUrlMapProc>(HlsConfigUrlMapProc, "UrlMapProc", HLS_FIELD(urlMapProc)),
    SettingRows::objectRow<HlsAuthConfig>(HlsConfigAuth, "Auth", HLS_FIELD(auth)),
    SettingRows::objectRow<HlsFlowStatConfig>(HlsConfigFlowStat, "FlowStat", HLS_FIELD(flowStat)),
    SettingRows::objectRow<bool>(HlsConfigDisconnect, "Disconnect", HLS_FIELD(disconnect)),
    SettingRows::objectRow<double>(HlsConfigSpeed, "Speed", HLS_FIELD(speed)),
    SettingRows::objectRow<std::string>(HlsConfigHostInfo, "HostInfo", HLS_FIELD(hostinfo)),
    SettingRows::objectRow<bool>(HlsConfigConnectionClose, "ConnectionClose", HLS_FIELD(connectionclose)),
    SettingRows::int32Row(HlsConfigTcpSndLen, "TcpSndLen", HLS_FIELD(tcpSndLen)),
    SettingRows::int32Row(HlsConfigReplayDelayTsNumEx, "ReplayDelayTsNumEx", HLS_FIELD(replaydelaytsnumex)),
    SettingRows::objectRow<HlsTrunkedConfig>(HlsConfigTrunked, "Trunked", HLS_FIELD(trunked)),
    SettingRows::objectRow<HlsHostProc>(HlsConfigHostProc, "HostProc", HLS_FIELD(hostProc)),
    SettingRows::objectRow<HlsSessionDuration>(HlsConfigSessionDuration, "SessionDuration", HLS_FIELD(sessionDuration)),
    SettingRows::objectRow<bool>(HlsConfigVodETag, "VodETag", HLS_FIELD(vodEtag)),
    SettingRows::objectRow<uint64_t>(HlsConfigMaxPendingConns, "MaxPendingConns", HLS_FIELD(maxPendingConns)),
    SettingRows::objectRow<uint64_t>(HlsConfigMaxQueuedBytes, "MaxQueuedBytes", HLS_FIELD(maxQueuedBytes)),
    SettingRows::int32Row(HlsConfigFirstRequestSeconds, "FirstRequestSeconds", HLS_FIELD(firstRequestSeconds), 1,
                          PendingIntakeDefaults::maxSeconds),
    SettingRows::int32Row(HlsConfigMaxPendingPerAddress, "MaxPendingPerAddress", HLS_FIELD(maxPendingPerAddress), 1),
    SettingRows::int32Row(HlsConfigMaxSessionsPerAddress, "MaxSessionsPerAddress", HLS_FIELD(maxSessionsPerAddress),
                          1),
    SettingRows::objectRow<std::string>(HlsConfigCorsOrigins, "CorsOrigins", HLS_FIELD(corsText)),
};

#undef HLS_FIELD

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
    case HlsConfigHttpHead: s.httpHead = static_cast<const char*>(value); return 0;
    case HlsConfigTrunked: {
        s.trunked = *static_cast<const HlsTrunkedConfig*>(value);
        HlsTrunkedConfig& t = s.trunked;
        if (t.trkedtslicenum < 3) t.trkedtslicenum = 3;
        if (t.inittsnum > t.trkedtslicenum) t.inittsnum = t.trkedtslicenum;
        if (t.trkedfmp4slicenum < 3) t.trkedfmp4slicenum = 3;
        if (t.initfmp4num > t.trkedfmp4slicenum) t.initfmp4num = t.trkedfmp4slicenum;
        return 0;
    }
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
    default: break;
    }
    return SettingRows::set({this, logError, false}, settingRows, id, &s, value, -1) == SettingRows::Verdict::stored
               ? 0
               : -1;
}

int CHlsConfig::getConfig(int id, void* out)
{
    if (!out) {
        FLUMEN_LOG(logError, "[%p], set config failed, invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    return SettingRows::get({this, logError, false}, settingRows, id, &m_settings, out, -1) ==
                   SettingRows::Verdict::stored
               ? 0
               : -1;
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
