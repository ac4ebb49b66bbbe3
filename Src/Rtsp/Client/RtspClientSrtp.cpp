// SRTP keys of an RTP/SAVP session: the DESCRIBE answer carries them, as
// MIKEY messages ("key-mgmt", of the session or of each media line) or as
// SDES "crypto" attributes; each SETUP answer names the sender's SSRC, and
// the track's keys then go to the media session, which unprotects what
// arrives.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/SrtpKeyConfig.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>

namespace Ostrel::Flumen {

namespace {

// The media session's switch for SRTP on its tracks.
constexpr int mediaOptionSrtp = 15;
// Room for one MIKEY message's text.
constexpr int mikeyMessageRoom = 1024;

bool sdpHasCrypto(const Corsa::CSdpParser& sdp)
{
    for (int i = 0; i < sdp.getMediaTotal(); ++i)
        if (!sdp.getMediaAttrByIndex(i, "crypto").empty())
            return true;
    return false;
}

// The MIKEY message of a "key-mgmt" value ("mikey <message>", RFC 4567) into
// buf: its length, or -1 when the value carries none or it does not fit.
int mikeyMessageOf(const std::string& value, char* buf, int size)
{
    std::string_view text(value);
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
            v.remove_suffix(1);
        return v;
    };
    text = trim(text);
    constexpr std::string_view protocol = "mikey";
    if (text.size() <= protocol.size())
        return -1;
    for (size_t i = 0; i < protocol.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != protocol[i])
            return -1;
    text = trim(text.substr(protocol.size()));
    if (text.empty() || text.size() >= static_cast<size_t>(size))
        return -1;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return static_cast<int>(text.size());
}

bool sdpHasMikey(const Corsa::CSdpParser& sdp)
{
    char message[mikeyMessageRoom];
    bool found = mikeyMessageOf(sdp.getSessionAttribute("key-mgmt"), message, sizeof message) >= 0;
    for (int i = 0; !found && i < sdp.getMediaTotal(); ++i)
        found = mikeyMessageOf(sdp.getMediaAttrByIndex(i, "key-mgmt"), message, sizeof message) >= 0;
    std::memset(message, 0, sizeof message);
    return found;
}

} // namespace

int CRtspClientSessionImpl::startSrtpKeyExchange(const std::string& sdpText)
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    if (sdpHasMikey(sdp) || !sdpHasCrypto(sdp))
        return startMikeyKeyExchange();
    // Without a MIKEY message, SDES lines carry the keys of every media line.
    auto keys = Component::createComponentObject<IClientKeyExchange>(nullptr, Component::ClassID("Local.CryptoClientKey"));
    if (!keys) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<Local.CryptoClientKey>  failed \n", self);
        failureReport("[createComponentObject<Local.CryptoClientKey> failed]", RtspClientError::general, 0);
        return -1;
    }
    if (keys->parseKeyExchange(sdpText.c_str(), static_cast<int>(sdpText.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], parseKeyExchange  failed \n", self);
        failureReport("[parseKeyExchange failed]", RtspClientError::general, 0);
        return -1;
    }
    m_track_keys.assign(static_cast<size_t>(sdp.getMediaTotal()), keys);
    return 0;
}

// A MIKEY responder; empty after its failure report.
Component::TComPtr<IClientKeyExchange> CRtspClientSessionImpl::createMikeyKeys()
{
    auto keys = Component::createComponentObject<IClientKeyExchange>(nullptr, Component::ClassID("Local.MikeyClientKey"));
    if (!keys) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<Local.MikeyClientKey>  failed \n", static_cast<void*>(this));
        failureReport("[createComponentObject<Local.MikeyClientKey> failed]", RtspClientError::general, 0);
    }
    return keys;
}

// Each media line is keyed by its own MIKEY message, else by the session's
// (RFC 4567): servers that key audio and video apart give one per line. A
// line with neither takes the first keyed line's keys, as one message for
// all media was read before; keys that are not its sender's show as refused
// packets (onSrtpRefused).
int CRtspClientSessionImpl::startMikeyKeyExchange()
{
    void* self = static_cast<void*>(this);
    Corsa::CSdpParser& sdp = *m_rtsp_proto_Info.sdp_parser;
    // Without a responder nothing can be keyed, whatever the SDP holds.
    Component::TComPtr<IClientKeyExchange> spare = createMikeyKeys();
    if (!spare)
        return -1;
    char message[mikeyMessageRoom] = {};
    // A responder that has taken the message in `message` (empty after the
    // failure report); the message text is wiped either way.
    auto keyedBy = [&](int length) {
        Component::TComPtr<IClientKeyExchange> keys = spare ? std::exchange(spare, {}) : createMikeyKeys();
        if (keys && keys->parseKeyExchange(message, length) < 0) {
            FLUMEN_LOG(logError, "[%p], parseKeyExchange  failed \n", self);
            failureReport("[parseKeyExchange failed]", RtspClientError::general, 0);
            keys.reset();
        }
        std::memset(message, 0, sizeof message);
        return keys;
    };
    Component::TComPtr<IClientKeyExchange> sessionKeys;
    if (int length = mikeyMessageOf(sdp.getSessionAttribute("key-mgmt"), message, sizeof message); length >= 0)
        if (!(sessionKeys = keyedBy(length)))
            return -1;
    std::vector<Component::TComPtr<IClientKeyExchange>> keys(static_cast<size_t>(sdp.getMediaTotal()));
    Component::TComPtr<IClientKeyExchange> firstKeyed;
    for (size_t i = 0; i < keys.size(); ++i) {
        const int length =
            mikeyMessageOf(sdp.getMediaAttrByIndex(static_cast<int>(i), "key-mgmt"), message, sizeof message);
        if (length < 0)
            keys[i] = sessionKeys;
        else if (!(keys[i] = keyedBy(length)))
            return -1;
        if (keys[i] && !firstKeyed)
            firstKeyed = keys[i];
    }
    if (!firstKeyed) {
        FLUMEN_LOG(logError, "[%p], getMikeyMessage  failed \n", self);
        failureReport("[getMikeyMessage failed]", RtspClientError::general, 0);
        return -1;
    }
    for (auto& line : keys)
        if (!line)
            line = firstKeyed;
    m_track_keys = std::move(keys);
    return 0;
}

int CRtspClientSessionImpl::installSrtpKeys(int track, uint32_t ssrc)
{
    void* self = static_cast<void*>(this);
    if (track < 0 || static_cast<size_t>(track) >= m_track_keys.size() || !m_track_keys[track])
        return 0; // a media line without keys of its own
    const Component::TComPtr<IClientKeyExchange>& exchange = m_track_keys[track];
    Corsa::SrtpKeyConfig config;
    std::memset(&config, 0, sizeof config);
    config.trackIndex = track;
    config.encryptType = Corsa::srtpAesCm128HmacSha1_80;
    config.ssrc = ssrc;
    if (exchange->setKeyConfig(&config, static_cast<int>(sizeof config)) < 0) {
        FLUMEN_LOG(logError, "[%p], setKeyConfig fail, index: %d\n", self, track);
        appendTrace("[setKeyConfig fail]");
        return -1;
    }
    Corsa::SrtpKeyConfig keys;
    std::memset(&keys, 0, sizeof keys);
    keys.trackIndex = track;
    if (exchange->getKeyConfig(&keys, static_cast<int>(sizeof keys)) < 0) {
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
