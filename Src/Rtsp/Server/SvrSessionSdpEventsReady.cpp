// The SDP-ready event: the source's SDP becomes the DESCRIBE reply.
#include "Rtsp/Server/SvrSessionBase.h"

#include "Flumen/SdpMaker.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/IStreamSink.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Fundus/Time.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionRequestHooks.h"
#include "StreamSink/TalkStreamSinkBase.h"

#include <json/value.h>

#include <cstring>
#include <ctime>
#include <string>

namespace Ostrel::Flumen {

namespace {

using TalkSinkCreateProc = Fundus::TFunction1<IStreamSink*, const char*>;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isPrivatePacking(int packetType) { return Corsa::isPrivateForm(packetType); }

// The "commonSet"/"summary" text of the capability set, empty when none.
std::string capabilitySummary()
{
    auto caps = Component::getComponentInstance<ICapacitySet>(Component::ClassID::local, Component::ServerInfo::none);
    if (caps.empty())
        return std::string();
    Json::Value doc;
    if (!caps->getConfigCaps(doc) || !doc.isObject() || !doc["commonSet"].isObject())
        return std::string();
    const Json::Value& summary = doc["commonSet"]["summary"];
    return summary.isString() ? summary.asString() : std::string();
}

// Deletes every media for which drop(i) holds.
template <class Drop>
void deleteMediaWhere(Corsa::CSdpParser& sdp, Drop drop)
{
    for (int i = sdp.getMediaTotal() - 1; i >= 0; --i)
        if (drop(i))
            sdp.deleteMedia(i);
}

} // namespace

void CSvrSessionBase::addPacketizationAttributes(Corsa::CSdpParser& sdp) const
{
    if (!m_privateStream && !m_protocolStyleQmR) {
        sdp.addAttributeToSession("packetization-supported", "OX");
        sdp.addAttributeToSession("rtppayload-supported", "OX");
        sdp.addAttributeToSession("x-packetization-supported", "IV");
        sdp.addAttributeToSession("x-rtppayload-supported", "IV");
    } else {
        sdp.addAttributeToSession("packetization-supported", "");
        sdp.addAttributeToSession("rtppayload-supported", "");
        sdp.addAttributeToSession("x-packetization-supported", "PV");
        sdp.addAttributeToSession("x-rtppayload-supported", "PV");
    }
}

int CSvrSessionBase::createTalkSink()
{
    SettingProc proc;
    {
        Fundus::CGuard guard(sharedSessionConfigMutex());
        proc = sharedSessionConfigLocked().talkSinkCreateProc;
    }
    IStreamSink* sink = proc.empty() ? COnvifTalkStreamSinkBase::create(m_rtspInfo->url.c_str())
                                     : settingProcAs<TalkSinkCreateProc>(proc)(m_rtspInfo->url.c_str());
    if (sink == nullptr)
        return -1;
    m_streamSink = sink;
    if (sink->init(Corsa::SourceEventProc(&CSvrSessionBase::onTalkSdpEvent, this)) != 0)
        return -1;
    uint32_t decDescribe = static_cast<uint32_t>(m_urlInfo.decDescri);
    if (decDescribe == CRtspUrlParser::decDescriNotGiven)
        decDescribe =
            m_urlInfo.urlStyle == CRtspUrlParser::protoOnvif ? IStreamSink::decEncLastInAll : IStreamSink::decSingle;
    sink->setOption(IStreamSink::optDecDescribe, &decDescribe, sizeof(decDescribe));
    sink->initTalkSdp(*sdpParser());
    return 0;
}

int CSvrSessionBase::editDescribeSdp(bool nonPrivate, std::string& keptSourceSdp)
{
    Corsa::CSdpParser& sdp = *sdpParser();
    const uint32_t cseq = m_rtspInfo->describe->cseq;

    addPacketizationAttributes(sdp);

    for (int i = sdp.getMediaTotal() - 1; i >= 0; --i) {
        if (i >= 8 || sdp.getMediaTypeByIndex(i) != Corsa::sdpMediaAudio)
            continue;
        char name[128] = {};
        sdp.getPayloadName(i, name, sizeof(name));
        if (std::strstr(name, "disable") == nullptr)
            continue;
        if (nonPrivate) {
            sdp.deleteMedia(i);
        } else {
            sdp.addAttributeToMedia(i, "rtpmap", "0 PCMU/8000");
            sdp.addAttributeToSession("realsdp", "false");
        }
    }

    const std::string summary = capabilitySummary();
    if (!summary.empty())
        sdp.addAttributeToSession("x-summary", summary.c_str());

    if (m_ipv6) {
        const std::string stamp = std::to_string(static_cast<unsigned long long>(std::time(nullptr)) + 2208988800ull);
        sdp.setOrigin("-", stamp.c_str(), stamp.c_str(), "IN", "IP6", "::");
        sdp.addConnectionToSession("::", 0, 1, "IN", Corsa::sdpConnectionIpv6);
    }

    if (m_isTalk) {
        if (createTalkSink() != 0) {
            FLUMEN_LOG(logError, "[%p], session: %s create stream sink fail \n", static_cast<void*>(this),
                       redactUrlForLog(m_urlInfo.content).c_str());
            failRequest(cseq, rtspDescribe, rtspStatusNotFound, SessionExit::streamSinkFailed, "[create stream sink fail]");
            return 1;
        }
    } else {
        deleteMediaWhere(sdp, [&](int i) { return sdp.getSendRecvAttr(i) == Corsa::sdpSendOnly; });
    }

    if (m_urlInfo.urlStyle != CRtspUrlParser::protoPrivate) {
        for (int i = 0; i < sdp.getMediaTotal(); ++i) {
            if (contains(sdp.getPayloadName(i), "stream-assist-frame")) {
                sdp.deleteMedia(i);
                isAssistStream(static_cast<uint8_t>(m_urlInfo.subtype));
                break;
            }
        }
    }
    if (m_urlInfo.urlStyle != CRtspUrlParser::protoOnvif) {
        for (int i = 0; i < sdp.getMediaTotal(); ++i) {
            if (contains(sdp.getPayloadName(i), "vnd.onvif.metadata")) {
                sdp.deleteMedia(i);
                break;
            }
        }
    }

    if (m_urlInfo.multicast) {
        const int table = m_urlInfo.multicastRtpPrivate ? multicastTablePrivate : multicastTableRtp;
        MulticastAddrInfo video;
        MulticastAddrInfo audio;
        const int channel = m_urlInfo.channel;
        const int subtype = m_urlInfo.subtype;
        const bool videoOk = get_multicast_cfginfo(channel, subtype, SdpTrack::video, table, ipVersionText(), &video) == 0;
        const bool audioOk = get_multicast_cfginfo(channel, subtype, SdpTrack::audio1, table, ipVersionText(), &audio) == 0;
        if (!videoOk)
            deleteMediaWhere(sdp, [&](int i) { return sdp.getMediaTypeByIndex(i) != Corsa::sdpMediaAudio; });
        if (!audioOk)
            deleteMediaWhere(sdp, [&](int i) { return sdp.getMediaTypeByIndex(i) == Corsa::sdpMediaAudio; });
        if (m_urlInfo.ssm) {
            FLUMEN_LOG(logInfo, "[%p], add PIM-SSM info \n", static_cast<void*>(this));
            const std::string filter =
                std::string("incl IN ") + (m_ipv6 ? "IP6" : "IP4") + " * " + m_localAddressText;
            sdp.addAttributeToSession("source-filter", filter.c_str());
        }
        for (int i = 0; i < sdp.getMediaTotal(); ++i) {
            const int trackId = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
            const bool isAudio = sdp.getMediaTypeByIndex(i) == Corsa::sdpMediaAudio;
            MulticastAddrInfo addr = isAudio ? audio : video;
            if (isAudio ? !audioOk : !videoOk)
                continue;
            addr.port = isAudio ? audio.port + 2 * trackId - 2 : video.port + 2 * trackId;
            sdp.setMediaPort(i, addr.port > 0 && addr.port <= 65535 ? addr.port : 0);
            sdp.addConnectionToMedia(i, addr.address.c_str(), addr.ttl, 1, "IN",
                                  addr.ipVersion == "IPV6" ? Corsa::sdpConnectionIpv6 : Corsa::sdpConnectionIpv4);
            if (trackId >= 0)
                set_multicast_addr(static_cast<uint32_t>(trackId), addr);
        }
        if (videoOk && audioOk && video.address == audio.address)
            sdp.addConnectionToSession(video.address.c_str(), video.ttl, 1, "IN",
                                      video.ipVersion == "IPV6" ? Corsa::sdpConnectionIpv6 : Corsa::sdpConnectionIpv4);
        int videoIndex = 0;
        if (sdp.getVideoSubType(videoIndex) != Corsa::sdpVideoPrivateOnly && !m_urlInfo.multicastRtpPrivate) {
            sdp.addAttributeToSession("x-rtppayload-supported", "");
            if (!m_privateStream)
                sdp.addAttributeToSession("rtppayload-supported", "");
        }
    }

    if (!m_rtspObserver.empty()) {
        FLUMEN_LOG(logDebug, "[%p], original sdp: %s\n", static_cast<void*>(this), sdpForLog(sdp.getStream()).c_str());
        std::string user;
        const bool hasUser = m_authModule != nullptr && getUser(user) == 0 && !user.empty();
        IRtspSessionObserver::SessionInfo info;
        info.user = hasUser ? user.c_str() : nullptr;
        info.kind = m_urlInfo.urlType == CRtspUrlParser::urlVod ? 2 : (m_isTalk ? 0 : 1);
        info.sessionId = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        m_rtspObserver->onSessionSdp(info, sdp);
    }

    const bool tsPacking = m_urlInfo.packetType == Corsa::formTsOverRtp;
    const bool psPacking = m_urlInfo.packetType == Corsa::formPsOverRtp || m_gbCascade;
    if (tsPacking || psPacking) {
        keptSourceSdp = sdp.getStream();
        while (sdp.getMediaTotal() > 0)
            sdp.deleteMedia(0);
        // The one media has no control URL: a client sets it up on the
        // session URL (RFC 2326, appendix C). A session-level "control:*"
        // beside it leaves GStreamer's rtspsrc with no SETUP URL at all when
        // the session URL has a query, as ours do.
        sdp.removeSessionAttribute("control");
        const int media = sdp.addMedia("video", 0, 1, "RTP/AVP", tsPacking ? "33" : "96", -1);
        sdp.addAttributeToMedia(media, "rtpmap", tsPacking ? "33 MP2T/90000" : "96 MP2P/90000");
        sdp.addAttributeToMedia(media, "recvonly", "");
        if (!tsPacking && m_gbCascade) {
            Corsa::CSdpParser source;
            if (source.attach(keptSourceSdp.c_str()) < 0) {
                FLUMEN_LOG(logError, "[%p], attach sdp fail, sdp:%s \n", static_cast<void*>(this),
                           sdpForLog(keptSourceSdp).c_str());
                appendErrorText("[attach sdp fail]");
                return -1;
            }
            int videoIndex = -1;
            source.getVideoSubType(videoIndex);
            char codec[32] = {};
            if (videoIndex >= 0)
                source.getPayloadName(videoIndex, codec, sizeof(codec));
            if (codec[0] != '\0')
                sdp.addAttributeToMedia(media, "x-vcodec", codec);
            sdp.addAttributeToSession("x-transport-supported", "GB28181_Cascade");
        }
    }

    bool customSeen = false;
    for (int i = 0; i < sdp.getMediaTotal(); ++i) {
        if (!sdp.hasMediaAttr(i, "encrypttype"))
            continue;
        const std::string value = sdp.getMediaAttrByIndex(i, "encrypttype");
        if (!customSeen && value == "custom") {
            m_encryptKind = FrameEncryptType::custom;
            customSeen = true;
        }
        sdp.addAttributeToMedia(i, "encrypttype", "");
    }

    if (m_urlInfo.withAudio == 0 || contains(m_rtspInfo->url, "withaudio=false")) {
        for (int i = sdp.getMediaTotal() - 1; i >= 0; --i) {
            if (sdp.getMediaTypeByIndex(i) == Corsa::sdpMediaAudio && sdp.getSendRecvAttr(i) == Corsa::sdpRecvOnly) {
                FLUMEN_LOG(logInfo, "[%p], Delete audio media index:%d due to withaudio=false\n",
                           static_cast<void*>(this), i);
                sdp.deleteMedia(i);
            }
        }
    }
    return 0;
}

int CSvrSessionBase::onSdpReady(const Corsa::TransformatParameterEx* param)
{
    if (param == nullptr || m_rtspInfo == nullptr)
        return 0;
    const bool nonPrivate = !isPrivatePacking(m_urlInfo.packetType);
    if (nonPrivate && param->realSdp == 0)
        return 0;
    {
        Fundus::CGuard guard(m_sessionMutex);
        if (m_sdpHandled)
            return 0;
        m_sdpChangeNumber = param->b;
        m_sdpHandled = true;
    }
    const uint32_t cseq = m_rtspInfo->describe->cseq;
    Corsa::CSdpParser* sdp = sdpParser();
    if (sdp == nullptr || sdp->attach(param->text.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp fail, sdp:%s \n", static_cast<void*>(this),
                   sdpForLog(param->text).c_str());
        appendErrorText("[attach sdp fail]");
        return endOnStreamEvent(SessionExit::noCause);
    }

    std::string keptSourceSdp;
    const int edited = editDescribeSdp(nonPrivate, keptSourceSdp);
    if (edited != 0)
        return edited > 0 ? -1 : 0;

    if (sdp->getMediaTotal() == 0) {
        FLUMEN_LOG(logError, "[%p], create stream failed, no media\n", static_cast<void*>(this));
        failRequest(cseq, rtspDescribe, rtspStatusNotFound, SessionExit::mediaCreateFailed, "[create media fail, no media]");
        return 0;
    }
    if (!m_keyExchange.empty() && initSrtpSdpInfo(*sdp) < 0) {
        FLUMEN_LOG(logWarn, "[%p], initSrtpSdpInfo failed\n", static_cast<void*>(this));
        failRequest(cseq, rtspDescribe, rtspStatusNotFound, SessionExit::srtpFailed, "[initSrtpSdpInfo failed]");
        return 0;
    }

    m_rtspInfo->describe->sdp.body = sdp->getStream();
    m_rtspInfo->describe->sdp.contentType = "application/sdp";
    if (!keptSourceSdp.empty() && sdp->attach(keptSourceSdp.c_str()) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp fail, sdp:%s \n", static_cast<void*>(this),
                   sdpForLog(keptSourceSdp).c_str());
        appendErrorText("[attach sdp fail]");
        return 0;
    }
    if ((m_sessionEvent.eventMask & 0x1) != 0 && !m_report.state.empty())
        m_report.state->setInitstat("sdpInitSuccess", Fundus::CTime::getCurrentMilliSecond());
    if (m_stateMachine != nullptr)
        m_stateMachine->finishRequest(cseq, rtspDescribe, rtspStatusOk, SessionExit::none);
    return 0;
}

} // namespace Ostrel::Flumen
