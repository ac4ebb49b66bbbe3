// The private-HTTP session between the first request and flowing media:
// the login, the configuration of every track once the SDP is known, the
// stream sink of talk and push, play requests, track switches and the
// keep-alive check.
#include "Http/HttpOx/Server/HpvSession.h"

#include "AuthCenter/AuthModule.h"
#include "Component/ComponentHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/IStreamSink.h"
#include "Http/HttpOx/StreamSink/HttpStreamSinkBase.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Rtsp/TransformatFactory.h"

#include <cinttypes>
#include <utility>

namespace Ostrel::Flumen {

namespace {
// A sink that keeps refusing frames is told of at most once a second.
constexpr uint64_t sinkNoticeIntervalMs = 1000;
} // namespace

void CHttpOxSession::create_auth_module(int type)
{
    if (m_authModule != nullptr) {
        return;
    }
    DigestAuthOption option;
    option.capsSource = m_config.digestAuth.getAuthorityCaps != 0 ? 2 : 0;
    option.allowedAlgorithms = digestMd5 | digestSha256 | digestSm3;
    option.defaultAlgorithms = digestMd5;
    option.strongestFirst = 1;
    m_authModule = CAuthModule::create(static_cast<uint32_t>(type), CAuthModule::accountGeneral, &option);
    if (m_authModule == nullptr) {
        FLUMEN_LOG(logError, "[%p], auth_module create failed\n", static_cast<void*>(this));
        return;
    }
    m_authType = type;
    int right = CAuthModule::urlUnknown;
    switch (m_urlInfo.urlType) {
    case HttpUrlType::live:
    case HttpUrlType::talk:
    case HttpUrlType::videoTalk:
        right = CAuthModule::urlLive;
        break;
    case HttpUrlType::playback:
    case HttpUrlType::download:
        right = CAuthModule::urlPlayback;
        break;
    default:
        FLUMEN_LOG(logError, "[%p], url_type [%d] unknown. \n", static_cast<void*>(this), m_urlInfo.urlType);
        break;
    }
    m_authModule->setOption(1, right, m_urlInfo.channel - 1, nullptr);
}

int CHttpOxSession::putChallenges(CHttpHelper& reply)
{
    std::pair<std::string, std::string> headers[3];
    int count = 0;
    const int checked = m_authModule->checkAuth(headers, count);
    if (checked != IAuthModule::checkAuthNotNeeded) {
        for (int i = 0; i < count && i < 3; ++i) {
            reply.appendHeadEx(headers[i].first, headers[i].second);
        }
    }
    return checked;
}

int CHttpOxSession::process_authority(const std::string& request, CHttpHelper& reply)
{
    if ((m_authState & HpvAuthState::passed) != 0 || m_addOption.msgEncryptType == HttpOxMsgEncrypt::preArranged) {
        return HpvAuthResult::pass;
    }
    if (!m_config.m_auth_hook_proc.empty() && !m_config.m_auth_hook_proc(0, request, m_peerIp)) {
        FLUMEN_LOG(logInfo, "[%p], authhookproc decide no process authority. \n", static_cast<void*>(this));
        m_authState = HpvAuthState::passed;
        return HpvAuthResult::pass;
    }
    if (!m_config.authModuleCreate.empty() && m_authModule == nullptr) {
        m_authModule = m_config.authModuleCreate(request, static_cast<int>(m_config.m_auth_type));
        if (m_authModule != nullptr) {
            m_authType = static_cast<int>(m_config.m_auth_type);
        }
    }
    CHttpMsgParser parser;
    parser.parse(request);
    std::string credentials;
    parser.getField("Authorization", credentials);
    const int scheme = credentials.find("Digest") != std::string::npos ? Corsa::authTypeDigest : CAuthModule::getAuthType(credentials);
    if (m_authModule == nullptr) {
        const int configured = static_cast<int>(m_config.m_auth_type);
        const int type = configured != Corsa::authTypeNone && scheme == Corsa::authTypeWsse ? Corsa::authTypeWsse : configured;
        create_auth_module(type);
        FLUMEN_LOG(logInfo, "[%p], create_auth_module type[%d]\n", static_cast<void*>(this), type);
        if (m_authModule == nullptr) {
            FLUMEN_LOG(logError, "[%p], create_auth_module fail \n", static_cast<void*>(this));
            appendErrInfo("[create_auth_module fail]");
            return HpvAuthResult::internal;
        }
    }
    if (credentials.empty()) {
        const int checked = putChallenges(reply);
        if (checked < 0) {
            return HpvAuthResult::internal;
        }
        if (checked != IAuthModule::checkAuthNotNeeded) {
            FLUMEN_LOG(logInfo, "[%p], has no client auth info, response challenge.\n", static_cast<void*>(this));
            return HpvAuthResult::challenge;
        }
        if (m_authType != 0) {
            // A module that checks logins but has no challenge to give (no
            // algorithm left) cannot let anybody in.
            return HpvAuthResult::internal;
        }
    }
    if (m_authType == Corsa::authTypeWsse) {
        std::string wsse;
        if (parser.getField("WSSE", wsse) == 0 && !wsse.empty()) {
            credentials = wsse;
        }
    } else if (m_authType == Corsa::authTypeDigest && credentials.find("Digest") != std::string::npos) {
        std::string method;
        parser.getField("Method", method);
        credentials += ", Method=\"" + method + "\"";
    }
    m_authModule->setRequest(request.c_str(), static_cast<int>(request.size()));
    const int verdict = m_authModule->challenge(credentials, m_peerIp);
    if (m_authType == Corsa::authTypeWsse && verdict != authOk && verdict != authNoVoiceRight) {
        m_authModule->destroy();
        m_authModule = nullptr;
        create_auth_module(2);
        if (m_authModule == nullptr) {
            FLUMEN_LOG(logError, "[%p], create DigestAuth module fail \n", static_cast<void*>(this));
            appendErrInfo("[create DigestAuth module fail]");
            return HpvAuthResult::internal;
        }
        putChallenges(reply);
        m_authState = HpvAuthState::digestAfterWsse;
        FLUMEN_LOG(logInfo, "[%p], wsse check auth fail, response digest challenge.\n", static_cast<void*>(this));
        return HpvAuthResult::challenge;
    }
    switch (verdict) {
    case authOk:
        m_authState = HpvAuthState::passed;
        return HpvAuthResult::pass;
    case authNoVoiceRight:
        // Logged in, but talk and push are refused later.
        m_audioRight = false;
        m_authState = HpvAuthState::passed;
        return HpvAuthResult::pass;
    case authRefused:
        FLUMEN_LOG_LIMITED(logWarn, "[%p], check auth fail \n", static_cast<void*>(this));
        putChallenges(reply);
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::challenge;
    case authNoRight:
        FLUMEN_LOG(logWarn, "[%p], channel auth fail \n", static_cast<void*>(this));
        appendErrInfo("[channel auth fail]");
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::noRight;
    case authNoChannel:
        FLUMEN_LOG(logError, "[%p], channel auth internal fail\n", static_cast<void*>(this));
        appendErrInfo("[channel auth internal fail]");
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::internal;
    case authNotReady:
        FLUMEN_LOG(logError, "[%p], device not init\n", static_cast<void*>(this));
        appendErrInfo("[device not init]");
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::notReady;
    case authBlocked:
        FLUMEN_LOG(logWarn, "[%p], check account blocked\n", static_cast<void*>(this));
        appendErrInfo("[check account blocked]");
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::blocked;
    default:
        FLUMEN_LOG(logError, "[%p], challenge result is not vaild\n", static_cast<void*>(this));
        appendErrInfo("[challenge result is not vaild]");
        m_authState = HpvAuthState::failed;
        return HpvAuthResult::internal;
    }
}

int CHttpOxSession::config_media()
{
    if (m_sdpParser == nullptr || m_transport == nullptr || !m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        appendErrInfo("[args invalid]");
        return -1;
    }
    const int maxPacket = static_cast<int>(m_config.maxRtpLen) - (m_ipType == "IPV6" ? 20 : 0);
    const Corsa::TransformatCreateProc transformat(&CTransformatFactory::createTransformat);
    const int packetForm = m_urlInfo.packetType;
    if (m_urlInfo.urlType == HttpUrlType::download) {
        Corsa::MediaConfigInfoRequest request;
        request.track = 0;
        request.direction = Corsa::MediaConfigInfoRequest::directionSend;
        request.ch1 = 0;
        request.ch2 = 1;
        request.packetForm = packetForm;
        request.maxPacket = maxPacket;
        request.sendTransformat = transformat;
        m_transport->addInterleaveChannel(0);
        Corsa::MediaConfigInfoResponse response;
        if (m_mediaSession->configMedia(request, response) < 0) {
            FLUMEN_LOG(logError, "[%p], configMedia failed!\n", static_cast<void*>(this));
            appendErrInfo("[configMedia failed]");
            return -1;
        }
        return 0;
    }
    const int total = m_sdpParser->getMediaTotal();
    if (total < 1) {
        FLUMEN_LOG(logError, "[%p], invalid sdp, media num invalid\n", static_cast<void*>(this));
        appendErrInfo("[invalid sdp, media num invalid]");
        return -1;
    }
    bool mediaMix = false;
    if (m_urlInfo.transType == HttpTransType::udp) {
        Corsa::CSdpParser client;
        if (client.attach(m_msgBody.c_str(), static_cast<int>(m_msgBody.size())) != 0) {
            FLUMEN_LOG(logError, "[%p], invalid client sdp\n", static_cast<void*>(this));
            appendErrInfo("[invalid client sdp]");
            return -1;
        }
        if (client.getSessionAttribute("x-transext").find("mediamix") == std::string::npos) {
            FLUMEN_LOG(logError, "[%p], only supprt media mix\n", static_cast<void*>(this));
            appendErrInfo("[invalid client sdp]");
            return -1;
        }
        mediaMix = true;
    }
    const bool receiving = m_stream_mode == HpvStreamMode::talk || m_stream_mode == HpvStreamMode::push;
    for (int i = 0; i < total && i < 8; ++i) {
        const int trackId = Corsa::CSdpParser::getTrackIdByURL(m_sdpParser->getMediaURLByIndex(i));
        if ((((m_config.mediaCacheEnable & HttpOxMediaCache::privateFrames) != 0 && packetForm == HttpPacketType::privateFrame) ||
             ((m_config.mediaCacheEnable & HttpOxMediaCache::rtp) != 0 && packetForm == HttpPacketType::rtp)) &&
            m_sdpParser->getMediaTypeByIndex(i) == Corsa::sdpMediaVideo) {
            const uint8_t one = 1;
            m_mediaSession->setOption(Corsa::mediaConfigGopCache, const_cast<uint8_t*>(&one), 1);
        }
        Corsa::MediaConfigInfoRequest request;
        request.track = trackId;
        request.maxPacket = maxPacket;
        request.direction = Corsa::MediaConfigInfoRequest::directionSend;
        request.sendTransformat = transformat;
        if (receiving && m_sdpParser->getSendRecvAttr(i) == Corsa::sdpSendOnly) {
            request.direction = Corsa::MediaConfigInfoRequest::directionReceive;
            request.sdp.type = Corsa::paramSdpUrlTracks;
            request.sdp.text = m_sdpParser->getStream();
            request.recvTransformat = transformat;
        }
        if (mediaMix) {
            // One UDP stream to the client on data channel 0: the mixed
            // form takes every media of the source, so the first media's
            // request carries them all.
            if (i > 0) {
                break;
            }
            request.packetForm = packetForm == HttpPacketType::rtp ? Corsa::formMediaMix : packetForm;
            request.ch1 = 0;
            request.ch2 = 1;
        } else {
            request.packetForm = packetForm;
            request.ch1 = 2 * trackId;
            request.ch2 = 2 * trackId + 1;
            m_transport->addInterleaveChannel(request.ch1);
        }
        Corsa::MediaConfigInfoResponse response;
        if (m_mediaSession->configMedia(request, response) < 0) {
            FLUMEN_LOG(logError, "[%p], configMedia failed!\n", static_cast<void*>(this));
            appendErrInfo("[configMedia failed]");
            return -1;
        }
    }
    if (m_urlInfo.method != HpvMethod::play || !receiving) {
        return 0;
    }
    std::string key;
    {
        Fundus::CGuard guard(m_urlMutex);
        key = m_stream_mode == HpvStreamMode::push ? m_urlInfo.url : m_urlInfo.sourceId;
    }
    if (!m_config.sinkCreate.empty()) {
        m_stream_sink = m_config.sinkCreate(key);
    }
    if (m_stream_sink == nullptr) {
        m_stream_sink = CHttpStreamSinkBase::create(key.c_str());
    }
    if (m_stream_sink == nullptr) {
        FLUMEN_LOG(logError, "[%p], session: create stream sink failed!\n", static_cast<void*>(this));
        appendErrInfo("[create stream sink failed]");
        return -2;
    }
    std::string sdp = m_sdpParser->getStream();
    if (m_stream_sink->setSdp(sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], session: setSdp failed!\n", static_cast<void*>(this));
        appendErrInfo("[setSdp failed]");
        return -2;
    }
    if (m_mediaSession->attach(0, Corsa::MediaFrameProc(&CHttpOxSession::onBackChannelStream, this)) < 0) {
        FLUMEN_LOG(logError, "[%p], session: attach failed!\n", static_cast<void*>(this));
        appendErrInfo("[media_session attach stream sink proc failed]");
        return -2;
    }
    if (m_stream_sink->init(Corsa::SourceEventProc(&CHttpOxSession::onSinkSdpEvent, this)) < 0) {
        FLUMEN_LOG(logWarn, "[%p], session: init stream sink failed!\n", static_cast<void*>(this));
        appendErrInfo("[stream sink init failed]");
        return -2;
    }
    if (m_stream_mode == HpvStreamMode::push && m_stream_sink->enableOneMedia(8) < 0) {
        FLUMEN_LOG(logError, "[%p], session: enableOneMedia stream sink failed!\n", static_cast<void*>(this));
    }
    m_sinkInited = true;
    return 0;
}

int CHttpOxSession::play_media(const Corsa::MediaPlayInfoRequest& range, Corsa::MediaPlayInfoRequest& played,
                               int mediaIndex)
{
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], media_session invalid \n", static_cast<void*>(this));
        appendErrInfo("[media_session invalid]");
        return -1;
    }
    const int urlType = m_urlInfo.urlType;
    const unsigned flags = m_urlInfo.trackIdFlags;
    if ((m_config.streamDebug.eventmask & HttpOxEventMask::seekTimeout) != 0 && m_sessionState) {
        // The resume or seek time-out is measured to the first frame again.
        if (urlType == HttpUrlType::videoTalk && (flags & HpvTrack::talkAudio) != 0) {
            setReportOption(Corsa::mediaConfigStartReport, HpvTrace::startTalk, 0, 0);
        } else if (urlType == HttpUrlType::playback ||
                   (urlType == HttpUrlType::videoTalk && (flags & HpvTrack::video) != 0)) {
            setReportOption(Corsa::mediaConfigStartReport, HpvTrace::startVideo, 0, 0);
        }
    }
    Corsa::MediaPlayInfoRequest request;
    request.track = mediaIndex;
    request.speed = range.speed;
    if (range.rangeType == HpvRangeType::npt) {
        request.rangeType = Corsa::rangeNpt;
        request.rangeNpt = range.rangeNpt;
    } else if (range.rangeType == HpvRangeType::none) {
        request.rangeType = Corsa::rangeNone;
    } else {
        FLUMEN_LOG(logError, "[%p], invalid rangeType:%d \n", static_cast<void*>(this), range.rangeType);
        appendErrInfo("[rangeType invalid]");
        return -1;
    }
    request.only_i_frame = range.only_i_frame;
    request.operId = range.operId;
    request.frameFlag = range.frameFlag;
    request.crossFile = m_crossFile.active ? 1 : 0;
    {
        // Which recording the play goes on with: a continuing request names
        // its file unless it is the one already playing; a frame-accurate
        // one leaves it for the next plain request.
        Fundus::CGuard guard(m_urlMutex);
        if (range.crossFileInfo == &m_crossFile) {
            if (!m_crossFile.lastFile.empty() && m_crossFile.lastFile != m_crossFile.source) {
                request.fileText = m_crossFile.source;
            }
            m_crossFile.lastFile = m_crossFile.source;
            if (range.frameFlag != 0) {
                m_crossFile.pendingFile = m_crossFile.source;
            }
            m_range_info.crossFileInfo = nullptr;
        } else if (!m_crossFile.pendingFile.empty() && range.frameFlag == 0) {
            request.fileText = m_crossFile.pendingFile;
            m_crossFile.pendingFile.clear();
        }
    }
    FLUMEN_LOG(logDebug,
               "[%p], play media, playRequest mediaIndex:%d, speed:%f, rangeType:%d, start:%f, end:%f, "
               "only_i_frame:%d\n",
               static_cast<void*>(this), mediaIndex, static_cast<double>(request.speed), range.rangeType,
               range.rangeNpt.start, range.rangeNpt.end, request.only_i_frame);
    Corsa::MediaPlayInfoResponse response;
    if (m_mediaSession->playMedia(request, response) < 0) {
        FLUMEN_LOG(logWarn, "[%p], play media failed\n", static_cast<void*>(this));
        appendErrInfo("[play_media failed]");
        return -1;
    }
    if (response.range.type == Corsa::rangeNpt) {
        played.rangeType = 0;
        played.rangeNpt.start = response.range.value.npt.start;
        played.rangeNpt.end = response.range.value.npt.end;
    }
    return 0;
}

int CHttpOxSession::deal_media(int operation, unsigned trackFlags, bool flag)
{
    if (!m_mediaSession || trackFlags >= HpvTrack::flagLimit) {
        FLUMEN_LOG(logError, "[%p], m_mediaSession:%p, trackidFlags:%u is invalid\n", static_cast<void*>(this),
                   static_cast<void*>(m_mediaSession.get()), trackFlags);
        appendErrInfo("[media_session or trackidFlags invalid]");
        return -1;
    }
    if (operation == HpvMethod::pause) {
        if (m_sinkInited && m_stream_sink != nullptr) {
            if ((trackFlags & HpvTrack::talkAudio) != 0 && m_stream_sink->disableOneMedia(SdpTrack::backChannel) < 0) {
                FLUMEN_LOG(logError, "[%p], disable audio stream sink failed!\n", static_cast<void*>(this));
            }
            if ((trackFlags & HpvTrack::talkVideo) != 0) {
                std::string code;
                {
                    Fundus::CGuard guard(m_urlMutex);
                    code = m_urlInfo.usercode;
                }
                if (m_stream_sink->disableOneMediaEx(SdpTrack::talkVideo, code, true) < 0) {
                    FLUMEN_LOG(logError, "[%p], disable video stream sink failed!\n", static_cast<void*>(this));
                }
            }
        }
        for (int i = 0; i < 7; ++i) {
            if ((trackFlags & (1u << i)) == 0) {
                continue;
            }
            if (flag) {
                Corsa::MediaStopInfoRequest request;
                request.track = i;
                if (m_mediaSession->stopMedia(request) < 0) {
                    FLUMEN_LOG(logError, "[%p], stop media:%d failed!\n", static_cast<void*>(this), i);
                    appendErrInfo("[stop media failed]");
                    return -1;
                }
            } else if (m_mediaSession->disableMedia(i, 2) < 0) {
                FLUMEN_LOG(logError, "[%p], disable media:%d failed!\n", static_cast<void*>(this), i);
                appendErrInfo("[disable media failed]");
                return -1;
            }
            if (i == HpvTrackId::video) {
                m_firstFrameReported = false;
            } else if (i == HpvTrackId::talkAudio) {
                m_talkFirstFrameReported = false;
            }
        }
        return 0;
    }
    if (operation != HpvMethod::play) {
        FLUMEN_LOG(logError, "[%p], deal_media method:%d unsupport\n", static_cast<void*>(this), operation);
        return 0;
    }
    if (m_sinkInited && m_stream_sink != nullptr) {
        int code = 0;
        if ((trackFlags & HpvTrack::talkAudio) != 0) {
            const bool withType = !m_urlInfo.talkType.empty() && m_urlInfo.talkType != "call";
            if (withType) {
                m_stream_sink->setOption(IStreamSink::optTalkType, m_urlInfo.talkType.c_str(),
                                         static_cast<unsigned>(m_urlInfo.talkType.size()));
            }
            const bool last = (trackFlags & HpvTrack::talkVideo) == 0;
            const int enabled = m_stream_sink->enableOneMediaEx(SdpTrack::backChannel, last);
            if (withType) {
                m_stream_sink->setOption(IStreamSink::optTalkType, nullptr, 0);
            }
            if (enabled < 0) {
                if (m_stream_sink->getErrorCode(code) == 0 && code == HpvSinkError::busy) {
                    FLUMEN_LOG(logError, "[%p], start audio stream sink failed!\n", static_cast<void*>(this));
                    appendErrInfo("[start stream sink failed]");
                    return HpvMediaResult::talkBusy;
                }
                FLUMEN_LOG(logError, "[%p], enableOneMedia audio stream sink failed!\n", static_cast<void*>(this));
            }
        }
        if ((trackFlags & HpvTrack::talkVideo) != 0 && m_stream_sink->enableOneMediaEx(SdpTrack::talkVideo, true) < 0) {
            if (m_stream_sink->getErrorCode(code) == 0 && code == HpvSinkError::busy) {
                FLUMEN_LOG(logError, "[%p], start video stream sink failed!\n", static_cast<void*>(this));
                appendErrInfo("[start stream video sink failed]");
                return HpvMediaResult::talkBusy;
            }
            FLUMEN_LOG(logError, "[%p], enableOneMedia video stream sink failed!\n", static_cast<void*>(this));
        }
    }
    for (int i = 0; i < 8; ++i) {
        if ((trackFlags & (1u << i)) != 0 && m_mediaSession->enableMedia(i, 2) < 0) {
            FLUMEN_LOG(logError, "[%p], enable media failed!\n", static_cast<void*>(this));
            appendErrInfo("[enable media failed]");
            return -1;
        }
    }
    return 0;
}

void CHttpOxSession::onBackChannelStream(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        return;
    }
    if (m_firstIFrameMs == 0 && Corsa::FrameType::isKey(frame.getType())) {
        {
            Fundus::CGuard guard(m_infoMutex);
            m_firstIFrameMs = Fundus::CTime::getCurrentMilliSecond();
        }
        CHttpMsgParser empty;
        dealTraceInfo(empty);
        FLUMEN_LOG(logInfo, "[%p], firstiframerecv:%" PRIu64 ", pushstartpts: %" PRIu64 ", pushreqpts: %" PRIu64 "\n",
                   static_cast<void*>(this), m_firstIFrameMs, m_pushStartMs, m_pushReqMs);
    }
    if (m_stream_sink == nullptr || m_stream_sink->put(mediaIndex, frame) >= 0) {
        return;
    }
    int code = -1;
    if (m_stream_sink->getErrorCode(code) != 0) {
        return;
    }
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    if (now - m_sinkNoticeMs <= sinkNoticeIntervalMs) {
        return;
    }
    if (code == HpvSinkError::dropFrame) {
        sendNotice("ServerErr: StreamSinkDropFrame");
        m_sinkNoticeMs = now;
    } else if (code == HpvSinkError::storeFailed) {
        sendNotice("ServerErr: StreamSinkStoreFailed");
        m_sinkNoticeMs = now;
    }
}

int CHttpOxSession::onSinkSdpEvent(int kind, const Corsa::TransformatParameter* record)
{
    if (record == nullptr) {
        FLUMEN_LOG(logError, "[%p], onSinkSdpEvent args invalid \n", static_cast<void*>(this));
        appendErrInfo("[onSinkSdpEvent args invalid]");
        return -1;
    }
    const Corsa::TransformatParameterEx event(*record);
    return onSdpEvent(kind, &event);
}

int CHttpOxSession::notifySdpChange(const std::string& sdp)
{
    if (m_sdpParser == nullptr) {
        FLUMEN_LOG(logError, "[%p], sdp or sdpparse invalid \n", static_cast<void*>(this));
        appendErrInfo("[sdp or sdpparse invalid]");
        return -1;
    }
    if (m_sdpParser->attach(sdp.c_str(), static_cast<int>(sdp.size())) != 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp fail \n", static_cast<void*>(this));
        appendErrInfo("[attach sdp fail]");
        return -1;
    }
    if (m_acceptSdpStandard) {
        removeDisabledMedia();
    }
    addPacketizationAttributes();
    CHttpHelper message;
    message.appendHead("Content-Type", "application/sdp");
    message.appendHead("Private-Type", "application/sdp");
    message.appendBody(m_sdpParser->getStream());
    send_request(message);
    return 0;
}

void CHttpOxSession::keepAliveTimeout()
{
    if (!m_aliveArmed.exchange(true)) {
        FLUMEN_LOG(logDebug, "[%p], session alive, timeout_secs:%d, interval:%d\n", static_cast<void*>(this),
                   m_timeout_secs, 60);
        return;
    }
    const uint64_t elapsed = Fundus::CTime::getCurrentMilliSecond() - m_lastActiveMs.load();
    if (elapsed < static_cast<uint64_t>(m_timeout_secs) * 1000u) {
        FLUMEN_LOG(logInfo, "[%p], m_timeout_secs:%d, interval:%" PRIu64 "\n", static_cast<void*>(this),
                   m_timeout_secs, elapsed / 1000);
        return;
    }
    FLUMEN_LOG(logWarn, "[%p], session keep alive time out \n", static_cast<void*>(this));
    appendErrInfo("[session keep alive time out]");
    on_session_exit(HpvExitCause::keepAliveTimeout << 16);
}

int CHttpOxSession::notify_httpox_msg(const std::string& request, int method, int kind, bool abnormal)
{
    if (!m_messageNotifier) {
        return HttpOxNotifyVerdict::untouched;
    }
    if (!abnormal && method != HpvMethod::play && method != HpvMethod::pause && method != HpvMethod::stop) {
        return HttpOxNotifyVerdict::untouched;
    }
    HttpOxSessionInfo info;
    info.sessionId = m_sessionId;
    info.state = abnormal                     ? HttpOxSessionState::abnormalDisconnected
                 : method == HpvMethod::stop  ? HttpOxSessionState::normalDisconnected
                 : method == HpvMethod::play  ? HttpOxSessionState::connect
                                              : HttpOxSessionState::paused;
    const unsigned flags = m_urlInfo.trackIdFlags;
    switch (m_urlInfo.urlType) {
    case HttpUrlType::live:
        info.sessionType = HttpOxSessionType::live;
        break;
    case HttpUrlType::playback:
        info.sessionType = HttpOxSessionType::vod;
        break;
    case HttpUrlType::talk:
        info.sessionType = HttpOxSessionType::talk;
        break;
    case HttpUrlType::videoTalk:
        if (abnormal || method == HpvMethod::stop || ((flags & HpvTrack::video) != 0 && (flags & HpvTrack::talkAudio) != 0)) {
            info.sessionType = HttpOxSessionType::visualTalk;
        } else if ((flags & HpvTrack::talkAudio) != 0) {
            info.sessionType = HttpOxSessionType::talk;
        } else if ((flags & HpvTrack::video) != 0) {
            info.sessionType = HttpOxSessionType::live;
        }
        break;
    default:
        break;
    }
    InHttpOxMsg in;
    in.url = request.c_str();
    in.info = &info;
    OutHttpOxMsg out;
    Component::CComponentHelper::setAsCurrentUser(m_messageNotifier.getClient());
    if (kind == 0) {
        m_messageNotifier->notifyProcess(in, out);
    } else {
        m_messageNotifier->notifyEnd(in, out);
    }
    if (out.errorCode == HttpOxNotifyVerdict::userDefined) {
        if (out.userCode != nullptr) {
            m_userCode = out.userCode;
        } else {
            FLUMEN_LOG(logWarn, "[%p], without userCode, please check!", static_cast<void*>(this));
        }
    }
    FLUMEN_LOG(logInfo, "[%p], notify http private msg, req:%p, errorcode:%d \n", static_cast<void*>(this),
               static_cast<const void*>(request.c_str()), out.errorCode);
    return out.errorCode;
}

int CHttpOxSession::getMsgBody(const std::string& message, std::string& body)
{
    const size_t at = message.find("\r\n\r\n");
    if (at == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], find body start failed\n", static_cast<void*>(this));
        appendErrInfo("[find body start failed]");
        return -1;
    }
    body = message.substr(at + 4);
    return 0;
}

} // namespace Ostrel::Flumen
