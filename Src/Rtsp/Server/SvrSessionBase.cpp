#include "Rtsp/Server/SvrSessionBase.h"

#include "AuthCenter/AuthModule.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Multicast/RtspMulticastService.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/SessionAliveTimer.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Stream/IStreamInfo.h"
#include "Util/SessionTracer.h"

#include "Component/Component.h"

#include <json/value.h>

#include <cstdio>
#include <new>

namespace Ostrel::Flumen {

SvrMediaTracks::~SvrMediaTracks()
{
    for (auto& slot : m_tracks)
        delete slot.load(std::memory_order_relaxed);
}

const MediaTrack& SvrMediaTracks::operator[](int index) const
{
    static const MediaTrack notMade;
    const MediaTrack* track = m_tracks[index].load(std::memory_order_acquire);
    return track ? *track : notMade;
}

MediaTrack* SvrMediaTracks::make(int index)
{
    MediaTrack* track = m_tracks[index].load(std::memory_order_relaxed);
    if (!track) {
        track = new (std::nothrow) MediaTrack();
        m_tracks[index].store(track, std::memory_order_release);
    }
    return track;
}

CSvrSessionBase::CSvrSessionBase()
{
    bool scaleDropFrame = true;
    uint8_t charMap = 0;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        const RtspSvrSessionConfig& config = sharedSessionConfigLocked();
        scaleDropFrame = config.scaleDropFrame != 0;
        charMap = config.charMap;
        m_sessionEvent = config.sessionEvent;
    }

    m_scaleKeyFramesOnly = scaleDropFrame;
    m_sdpParser = new (std::nothrow) Corsa::CSdpParser();
    m_rtspInfo = new (std::nothrow) RtspInfo();
    if (m_rtspInfo != nullptr && charMap == 1) {
        m_rtspInfo->unescapeUrl = true;
    }
    m_stateMachine = new (std::nothrow) CServerStateMachine(this);

    m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;

    m_streamInfoEnabled = !Component::getComponentInstance<Stream::IStreamInfo>(Component::ClassID::local,
                                                                                 Component::ServerInfo::none)
                               .empty();
    m_report.state = Component::getComponentInstance<ISessionState>(Component::ClassID("Flumen::CSvrSessState"),
                                                                     Component::ServerInfo::none);
    m_rtspObserver = Component::getComponentInstance<IRtspSessionObserver>(Component::ClassID::local,
                                                                           Component::ServerInfo::none);

    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    if (!caps.empty()) {
        Json::Value doc;
        if (caps->getConfigCaps(doc) && doc.isObject() && doc["commonSet"].isObject()) {
            const Json::Value& common = doc["commonSet"];
            m_privateStream = common.isMember("privateStream");
            m_protocolStyleQmR = common["protocolStyle"].isString() && common["protocolStyle"].asString() == "QM-R";
        }
    }
}

std::string CSvrSessionBase::sessionIdText() const
{
    return std::to_string(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
}

void CSvrSessionBase::releaseMediaSession()
{
    if (m_streamSink != nullptr) {
        if (m_mediaSession != nullptr) {
            m_mediaSession->detach(m_streamSink->rev_query());
        }
        m_streamSink->destroy();
        m_streamSink = nullptr;
    }
    if (m_mediaSession != nullptr) {
        // A shared multicast channel is not ours to destroy: its registry
        // decides.
        if (m_urlInfo.multicast) {
            CRtspMulticastService::instance().destroyMediaSession(m_urlInfo.rare.view().multicastSourceId.c_str(), this);
        } else {
            m_mediaSession->setAppDataCallback(Corsa::AppDataProc());
            Corsa::CMediaSession::destroy(m_mediaSession);
        }
        m_mediaSession = nullptr;
    }
}

CSvrSessionBase::~CSvrSessionBase()
{
    releaseMediaSession();

    delete m_rspParser;
    m_rspParser = nullptr;
    delete m_sdpParser;
    m_sdpParser = nullptr;
    delete m_rtspInfo;
    m_rtspInfo = nullptr;
    if (CServerStateMachine* machine = m_stateMachine) {
        m_stateMachine = nullptr;
        // A hand-over still queued on the connection must find the machine
        // stopped: this session is going.
        machine->stop();
        machine->release();
    }
    if (m_authModule != nullptr) {
        m_authModule->destroy();
        m_authModule = nullptr;
    }
    if (m_aliveTimer != nullptr) {
        m_aliveTimer->release();
        m_aliveTimer = nullptr;
    }
    unsigned count = 0;
    if (m_counted) {
        count = countSession(-1);
    }
    delete m_tracer;
    m_tracer = nullptr;
    FLUMEN_LOG(logInfo, "[%p], destroy CSvrSessionBase end, count:%u  \n", static_cast<void*>(this), count);
}

int CSvrSessionBase::updateAlgorithm() { return -1; }
int CSvrSessionBase::send_cmd(const char*) { return -1; }
void CSvrSessionBase::destroy_session(bool) {}
int CSvrSessionBase::update_transport(int) { return -1; }
void CSvrSessionBase::on_session_exit(uint32_t) {}
int CSvrSessionBase::update_multicast_transport(int, const MulticastAddrInfo&) { return -1; }
void CSvrSessionBase::create_auth_module(const char*) {}
void CSvrSessionBase::set_buffer_mode(uint32_t) {}
void CSvrSessionBase::set_multicast_addr(uint32_t, const MulticastAddrInfo&) {}
int CSvrSessionBase::handle_transportStrategy() { return 0; }
int CSvrSessionBase::create_media_transport() { return -1; }
int CSvrSessionBase::SendDiagnoseInfoToVrq() { return 0; }
int CSvrSessionBase::on_manager_event(int) { return 0; }
int CSvrSessionBase::on_config_change(int) { return 0; }
int CSvrSessionBase::updateEncodeConfig() { return 0; }

namespace {
Fundus::CMutex& countMutex()
{
    static Fundus::CMutex mutex;
    return mutex;
}
unsigned g_sessionCount = 0;
} // namespace

unsigned CSvrSessionBase::countSession(int delta)
{
    Fundus::CGuard guard(countMutex());
    if (delta > 0) {
        ++g_sessionCount;
    } else if (delta < 0 && g_sessionCount > 0) {
        --g_sessionCount;
    }
    return g_sessionCount;
}

unsigned CSvrSessionBase::sessionCount() { return countSession(0); }

void CSvrSessionBase::setSessionConfig(const RtspSvrSessionConfig& config) { replaceSharedSessionConfig(config); }

RtspSvrSessionConfig CSvrSessionBase::getSessionConfig() { return sharedSessionConfig(); }

} // namespace Ostrel::Flumen
