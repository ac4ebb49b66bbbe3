// SRTP keys of an RTP/SAVP session: the DESCRIBE answer carries them, as a
// MIKEY message ("key-mgmt") or as SDES "crypto" attributes; each SETUP
// answer names the sender's SSRC, and the track's keys then go to the media
// session, which unprotects what arrives.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// The media session's switch for SRTP on its tracks.
constexpr int mediaOptionSrtp = 15;

bool sdpHasCrypto(const Corsa::CSdpParser& sdp)
{
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (!sdp.getMediaAttrByIndex(i, "crypto").empty())
            return true;
    return false;
}

} // namespace

int CRtspClientSessionImpl::startSrtpKeyExchange(const std::string& sdpText)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    char message[1024] = {};
    int length = sdp.getMikeyMessage(message, sizeof message);
    // Without a MIKEY message, SDES lines may carry the keys instead.
    if (length < 0 && sdpHasCrypto(sdp)) {
        m_client_key = Component::createComponentObject<IClientKeyExchange>(
            nullptr, Component::ClassID("Local.CryptoClientKey"));
        if (!m_client_key) {
            FLUMEN_LOG(logError, "[%p], createComponentObject<Local.CryptoClientKey>  failed \n", self);
            failureReport("[createComponentObject<Local.CryptoClientKey> failed]", RtspClientError::general, 0);
            return -1;
        }
        if (m_client_key->parseKeyExchange(sdpText.c_str(), static_cast<int>(sdpText.size())) < 0) {
            FLUMEN_LOG(logError, "[%p], parseKeyExchange  failed \n", self);
            failureReport("[parseKeyExchange failed]", RtspClientError::general, 0);
            return -1;
        }
        return 0;
    }
    m_client_key =
        Component::createComponentObject<IClientKeyExchange>(nullptr, Component::ClassID("Local.MikeyClientKey"));
    if (!m_client_key) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<Local.MikeyClientKey>  failed \n", self);
        failureReport("[createComponentObject<Local.MikeyClientKey> failed]", RtspClientError::general, 0);
        return -1;
    }
    if (length < 0) {
        FLUMEN_LOG(logError, "[%p], getMikeyMessage  failed \n", self);
        failureReport("[getMikeyMessage failed]", RtspClientError::general, 0);
        return -1;
    }
    int parsed = m_client_key->parseKeyExchange(message, length);
    std::memset(message, 0, sizeof message);
    if (parsed < 0) {
        FLUMEN_LOG(logError, "[%p], parseKeyExchange  failed \n", self);
        failureReport("[parseKeyExchange failed]", RtspClientError::general, 0);
        return -1;
    }
    return 0;
}

int CRtspClientSessionImpl::installSrtpKeys(int track, uint32_t ssrc)
{
    void* self = static_cast<void*>(this);
    Corsa::SrtpKeyConfig config;
    std::memset(&config, 0, sizeof config);
    config.trackIndex = track;
    config.encryptType = Corsa::srtpAesCm128HmacSha1_80;
    config.ssrc = ssrc;
    if (m_client_key->setKeyConfig(&config, static_cast<int>(sizeof config)) < 0) {
        FLUMEN_LOG(logError, "[%p], setKeyConfig fail, index: %d\n", self, track);
        appendTrace("[setKeyConfig fail]");
        return -1;
    }
    Corsa::SrtpKeyConfig keys;
    std::memset(&keys, 0, sizeof keys);
    keys.trackIndex = track;
    if (m_client_key->getKeyConfig(&keys, static_cast<int>(sizeof keys)) < 0) {
        FLUMEN_LOG(logError, "[%p], getKeyConfig failed\n", self);
        appendTrace("[getKeyConfig failed]");
        return -1;
    }
    int result = -1;
    {
        Fundus::CGuard guard(m_media_mutex);
        if (media_session) {
            const uint8_t on = 1;
            media_session->setOption(mediaOptionSrtp, &on, 1);
            const Corsa::SrtpKeyConfig copy = keys;
            result = media_session->setSrtpKeyConfig(keys.trackIndex, keys, copy);
        }
    }
    std::memset(&keys, 0, sizeof keys); // no key material left behind
    if (result < 0) {
        FLUMEN_LOG(logError, "[%p], setSrtpParam fail, index:%d!\n", self, track);
        appendTrace("[setSrtpParam fail]");
        return -1;
    }
    return 0;
}

void CRtspClientSessionImpl::onSrtpRefused(int track)
{
    // Keys that authenticate nothing leave the session without media.
    if (m_srtp_refused.exchange(true))
        return;
    FLUMEN_LOG(logError, "[%p], srtp packets of track %d refused, the keys do not match\n", static_cast<void*>(this),
               track);
    appendTrace("[srtp key mismatch]");
    m_error_code = RtspClientError::keyCheckFailed;
    notifyOwner(MSG_RTSP_FAIL, rtspCodeAuthExhausted, RtspClientError::keyCheckFailed);
}

} // namespace Ostrel::Flumen
