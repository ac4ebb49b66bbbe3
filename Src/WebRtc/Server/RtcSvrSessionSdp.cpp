// The SDP side of the RTC session: reading the browser's offer (or its
// answer to our offer) and writing the local answer (or offer).
#include "WebRtc/Server/RtcSvrSession.h"

#include "Corsa/Random.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Fundus/Time.h"
#include "Util/LogRedact.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsCertificate.h"
#include "WebRtc/Protocol/Dtls/RtcDtlsFingerprint.h"
#include "WebRtc/Protocol/Ice/RtcIce.h"
#include "WebRtc/Protocol/Utils/RtcHelpers.h"
#include "WebRtc/Server/RtcSvr.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Ostrel::Flumen {

// Turns the peer's SDP into the session's m_sdp and writes the local SDP from m_sdp and the stream
// source's own SDP. In answer mode setRemoteSdp reads the offer and makes the local credentials
// first, and compose_local_sdp then answers it line by line. In offer mode the order turns round:
// setParam adds the media, init_local_offer fills in credentials and codecs, compose_local_sdp
// writes the offer, and setRemoteSdp checks the answer against it. m_talk, m_audioRtp and
// m_videoRtp carry what was settled between these steps, so calling them out of order works on
// empty or stale state.
LogRedactOptions rtcSdpLogOptions()
{
    LogRedactOptions options;
    options.maxLength = 4096;
    return options;
}

namespace {

// RFC 3551's static audio payload types the offers use without an rtpmap.
constexpr int rtpStaticPcmu = 0;
constexpr int rtpStaticPcma = 8;

// Longest codec name kept from a remote rtpmap; readMediaAttributes cuts the rest off.
constexpr size_t maxEncodingName = 32;

// SDP goes to the debug log only, without the ICE password.
void logSdp(const void* self, const char* what, const std::string& sdp)
{
    FLUMEN_LOG(logDebug, "[%p], %s:\n%s\n", self, what, redactForLog(sdp, rtcSdpLogOptions()).c_str());
}

// The first direction attribute of the section wins. A section without one, or a media index that
// does not exist, counts as sendrecv, which is SDP's default.
int directionOf(const Corsa::CSdpParser& parser, int media)
{
    const Corsa::SdpMedia* m = parser.getMedia(media);
    const std::vector<Corsa::SdpAttribute>* attrs = m ? &m->attributes : nullptr;
    if (attrs)
        for (const auto& a : *attrs) {
            if (!strcasecmp(a.name.c_str(), "sendrecv")) return RtcDirection::sendrecv;
            if (!strcasecmp(a.name.c_str(), "sendonly")) return RtcDirection::sendonly;
            if (!strcasecmp(a.name.c_str(), "recvonly")) return RtcDirection::recvonly;
            if (!strcasecmp(a.name.c_str(), "inactive")) return RtcDirection::inactive;
        }
    return RtcDirection::sendrecv;
}

// The value of "a=<name>:<pt> ..." for that payload type, or empty.
std::string payloadAttr(const Corsa::CSdpParser& parser, int media, const char* name, int payload)
{
    // The returned value keeps its leading payload type: for 126 it is "126 packetization-mode=1",
    // not just the parameters. Code that writes an fmtp back relies on that.
    const Corsa::SdpMedia* m = parser.getMedia(media);
    const std::vector<Corsa::SdpAttribute>* attrs = m ? &m->attributes : nullptr;
    if (!attrs) return {};
    for (const auto& a : *attrs) {
        if (strcasecmp(a.name.c_str(), name) != 0) continue;
        char* end = nullptr;
        long pt = std::strtol(a.value.c_str(), &end, 10);
        // The number must be there and end at a blank or at the end of the value, so "96x" does
        // not match payload type 96, nor does a value without digits, which strtol would read as
        // 0.
        if (end != a.value.c_str() && pt == payload && (*end == ' ' || *end == '\0')) return a.value;
    }
    return {};
}

// "profile-level-id" of an fmtp value, lower case; empty when absent.
std::string fmtpParam(const std::string& fmtp, const char* name)
{
    // Serves packetization-mode as well as profile-level-id. For "126
    // packetization-mode=1;profile-level-id=42E01F" the latter gives "42e01f": the value runs up
    // to the next semicolon or the end.
    std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = fmtp.find(key, at)) != std::string::npos) {
        // A hit counts only at the start of a parameter, so a longer name that merely ends in the
        // wanted one is stepped over and the search goes on behind it.
        if (at == 0 || fmtp[at - 1] == ' ' || fmtp[at - 1] == ';') {
            size_t end = fmtp.find(';', at);
            std::string v = fmtp.substr(at + key.size(), end == std::string::npos ? std::string::npos
                                                                                  : end - at - key.size());
            for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return v;
        }
        at += key.size();
    }
    return {};
}

// A media receives only where the offer sends on it: a recvonly video beside
// a talking audio is answered sendonly, never sendrecv.
const char* directionName(int direction, bool talk)
{
    // For offers only, where direction is our own wish. Without a talk even a sendrecv media is
    // offered as sendonly.
    return talk && direction == RtcDirection::sendrecv ? "sendrecv" : "sendonly";
}

// An RTP format's payload type, -1 when it is not a number in 0-127.
int payloadTypeOf(const std::string& format)
{
    // At most three digits keep the sum at 999 or below, so it cannot overflow. "126" gives 126,
    // while "128", "" and "9a" give -1.
    if (format.empty() || format.size() > 3) return -1;
    int pt = 0;
    for (char c : format) {
        if (c < '0' || c > '9') return -1;
        pt = pt * 10 + (c - '0');
    }
    return pt <= 127 ? pt : -1;
}

// What makes any remote SDP unusable, or null.
const char* sdpFormFault(const Corsa::CSdpParser& parser)
{
    // Only the presence of a BUNDLE group is checked, not which mids it lists. The later code
    // counts on one transport: readTransport keeps a single set of credentials for the whole SDP.
    if (parser.getSessionAttribute("group").find("BUNDLE") == std::string::npos) return "no BUNDLE group";
    if (parser.getMediaTotal() < 1) return "no media";
    return nullptr;
}

// Reads a remote SDP into parser, escaped line ends taken as real ones: why
// it cannot be used, or null.
const char* attachRemote(std::string& sdp, Corsa::CSdpParser& parser, const char* unreadable)
{
    // Changes the caller's string too, so what the caller logs or parses afterwards has real line
    // ends. Text pasted through JSON may still hold the four characters \r\n spelled out, which
    // the parser could not split into lines.
    sdp = replaceAllString(sdp, "\\r\\n", "\r\n");
    if (parser.attach(sdp.c_str()) < 0) return unreadable;
    return sdpFormFault(parser);
}

// The answer's direction for what the offer says (RFC 3264 6.1): we send
// where the browser receives, and receive only where it sends on a talk.
const char* answerDirection(int offered, bool talk)
{
    // offered is the peer's view, so it is mirrored: recvonly becomes our sendonly, and an offer
    // that is sendonly or inactive leaves us nothing to send and becomes inactive. A sendrecv
    // offer without a talk is answered sendonly.
    if (offered == RtcDirection::sendrecv) return talk ? "sendrecv" : "sendonly";
    if (offered == RtcDirection::recvonly) return "sendonly";
    return "inactive";
}

// Media index and section of the source SDP of that type (-1 when none).
int sourceMedia(const Corsa::CSdpParser& source, int type)
{
    // The first section of the type is taken when the source has several.
    for (int i = 0; i < source.getMediaTotal(); ++i)
        if (source.getMediaTypeByIndex(i) == type) return i;
    return -1;
}

} // namespace

// Fills desc from media section i; p must point to a Corsa::CSdpParser that is already attached.
// Port and mid are left to the caller, and desc stays untouched when the section does not exist.
void CRtcSvrSession::readMediaAttributes(const void* p, int i, RtcMediaDesc& desc, int type)
{
    const auto& parser = *static_cast<const Corsa::CSdpParser*>(p);
    const Corsa::SdpMedia* media = parser.getMedia(i);
    if (!media) return;
    std::string ssrc = parser.getMediaAttrByIndex(i, "ssrc");
    // strtoul stops at the blank, so "1234 cname:x" gives 1234; a section without an ssrc gives 0.
    desc.remoteSsrc = static_cast<uint32_t>(std::strtoul(ssrc.c_str(), nullptr, 10));
    desc.direction = directionOf(parser, i);
    // Emptied first so that reading into a used description does not add to its old codecs.
    desc.codecs.clear();
    for (const std::string& format : media->formats) {
        int pt = payloadTypeOf(format);
        // Matters for answers, where an unusable format is just skipped; readOffer has already
        // refused an offer holding one.
        if (pt < 0) continue;
        RtcCodecDesc codec;
        codec.payloadType = pt;
        std::string rtpmap = payloadAttr(parser, i, "rtpmap", codec.payloadType);
        // "<pt> <name>/<clock>[/<channels>]"
        size_t blank = rtpmap.find(' ');
        // Worked through, "111 opus/48000/2" gives the name opus, clock rate 48000 and 2 channels,
        // while "126 H264/90000" gives one channel.
        if (blank != std::string::npos) {
            std::string rest = rtpmap.substr(blank + 1);
            size_t slash = rest.find('/');
            // Without a slash the position is npos, the largest size_t, so min picks the length
            // limit and the whole rest, up to that limit, becomes the name.
            codec.name = rest.substr(0, std::min(slash, maxEncodingName));
            if (slash != std::string::npos) {
                codec.clockRate = std::atoi(rest.c_str() + slash + 1);
                size_t second = rest.find('/', slash + 1);
                // A third field means channels for audio only. Everything else gets 1, the same
                // number init_local_offer gives its codecs, so the comparison in check_remote_sdp
                // can succeed.
                codec.channels = type == RtcMediaType::audio && second != std::string::npos
                                     ? std::atoi(rest.c_str() + second + 1)
                                     : 1;
            }
        } else if (codec.payloadType == rtpStaticPcmu || codec.payloadType == rtpStaticPcma) {
            // Static payload types need no rtpmap.
            codec.name = codec.payloadType == rtpStaticPcmu ? "PCMU" : "PCMA";
            codec.clockRate = 8000;
            codec.channels = 1;
        }
        // Stored with the payload type in front, ready to be written after "a=fmtp:" as it stands.
        codec.fmtp = payloadAttr(parser, i, "fmtp", codec.payloadType);
        desc.codecs.push_back(codec);
    }
}

// Takes the first fingerprint found in a media section and falls back to the session level.
// "sha-256 AB:CD" is split at the blank into hash name and digest; without a blank the digest
// stays empty and fingerprintFault has to judge it.
void CRtcSvrSession::readFingerprint(const void* p, RtcSdpInfo& info)
{
    const auto& parser = *static_cast<const Corsa::CSdpParser*>(p);
    std::string value;
    for (int i = 0; i < parser.getMediaTotal() && value.empty(); ++i)
        value = parser.getMediaAttrByIndex(i, "fingerprint");
    if (value.empty()) value = parser.getSessionAttribute("fingerprint");
    size_t blank = value.find(' ');
    info.fingerprintHash = blank == std::string::npos ? value : value.substr(0, blank);
    info.fingerprint = blank == std::string::npos ? std::string() : value.substr(blank + 1);
}

// Returns null when the transport can be used, else the reason. Ufrag and password are looked for
// separately, each taking the first non-empty value from the media sections in order, then the
// session level.
const char* CRtcSvrSession::readTransport(const void* p, RtcSdpInfo& info)
{
    const auto& parser = *static_cast<const Corsa::CSdpParser*>(p);
    // Cleared because the search below fills empty fields only: values from an earlier SDP would
    // otherwise be kept in place of the new ones.
    info.remoteUfrag.clear();
    info.remotePwd.clear();
    for (int i = 0; i < parser.getMediaTotal(); ++i) {
        if (info.remoteUfrag.empty()) info.remoteUfrag = parser.getMediaAttrByIndex(i, "ice-ufrag");
        if (info.remotePwd.empty()) info.remotePwd = parser.getMediaAttrByIndex(i, "ice-pwd");
    }
    if (info.remoteUfrag.empty()) info.remoteUfrag = parser.getSessionAttribute("ice-ufrag");
    if (info.remotePwd.empty()) info.remotePwd = parser.getSessionAttribute("ice-pwd");
    // Without them no STUN check of the browser's is ever answered.
    if (info.remoteUfrag.empty() || info.remotePwd.empty()) return "no ice-ufrag or ice-pwd";
    readFingerprint(&parser, info);
    // The DTLS peer is held to it: without a usable one it could be anyone.
    return fingerprintFault(info.fingerprintHash, info.fingerprint);
}

// Used for answers. The SDP is logged before the fault is looked at, so a refused one can still be
// found in the debug log.
int CRtcSvrSession::readRemoteCommon(std::string& sdp, void* p)
{
    const char* fault = attachRemote(sdp, *static_cast<Corsa::CSdpParser*>(p), "not an SDP");
    logSdp(this, "remote sdp info", sdp);
    if (fault) {
        FLUMEN_LOG(logError, "[%p], remote sdp refused: %s\n", static_cast<void*>(this), fault);
        return -1;
    }
    return 0;
}

// Returns an empty string on success and the reason on refusal. A refusal can come halfway
// through, so info may then be partly filled and must not be used.
std::string CRtcSvrSession::readOffer(std::string sdp, RtcSdpInfo& info)
{
    Corsa::CSdpParser parser;
    if (const char* fault = attachRemote(sdp, parser, "the offer is not an SDP")) return fault;
    // mlineOrder gets one entry per kind, while offered gets every m-line as it came. An offer of
    // audio, video, video leaves two kinds in the first and three lines in the second, the third
    // not served.
    info.mlineOrder.clear();
    info.offered.clear();
    for (int i = 0; i < parser.getMediaTotal(); ++i) {
        const Corsa::SdpMedia* media = parser.getMedia(i);
        if (!media) return "the offer is not an SDP";
        int type = parser.getMediaTypeByIndex(i);
        const bool rtp = type == RtcMediaType::audio || type == RtcMediaType::video;
        // RTP formats are payload types: one outside 0-127 makes no RTP packet.
        if (rtp)
            for (const std::string& format : media->formats)
                if (payloadTypeOf(format) < 0) return "a payload type outside 0-127";
        RtcOfferedLine line;
        line.type = type;
        line.media = media->type;
        line.proto = media->proto;
        if (!media->formats.empty()) line.format = media->formats.front();
        line.mid = parser.getMediaAttrByIndex(i, "mid");
        // One description per kind: a second m-line of a kind is answered rejected.
        const bool first = (rtp || type == RtcMediaType::application) &&
                           std::find(info.mlineOrder.begin(), info.mlineOrder.end(), type) == info.mlineOrder.end();
        // The first application line does enter mlineOrder but is not served, so compose_local_sdp
        // writes it as rejected.
        line.served = first && rtp;
        // Must come before the skip below: the answer needs an entry for every offered m-line,
        // including repeated and unknown kinds.
        info.offered.push_back(line);
        if (!first) continue;
        RtcMediaDesc& desc = type == RtcMediaType::audio ? info.audio
                             : type == RtcMediaType::video ? info.video
                                                           : info.application;
        info.mlineOrder.push_back(type);
        desc.port = parser.getMediaPortByIndex(i);
        desc.mid = line.mid;
        if (rtp) readMediaAttributes(&parser, i, desc, type);
    }
    if (const char* fault = readTransport(&parser, info)) return fault;
    return {};
}

// Checks an answer's form, ICE credentials and fingerprint without touching any session state,
// since the values go into a scratch info. It does not compare the answer with an offer;
// check_remote_sdp does that.
std::string CRtcSvrSession::answerFault(std::string sdp)
{
    Corsa::CSdpParser parser;
    if (const char* fault = attachRemote(sdp, parser, "the answer is not an SDP")) return fault;
    RtcSdpInfo scratch;
    if (const char* fault = readTransport(&parser, scratch)) return fault;
    return {};
}

// Unescapes before logging so that the log shows real lines; the same replacement inside readOffer
// then finds nothing left to do.
int CRtcSvrSession::parser_remote_sdp(std::string sdp, RtcSdpInfo& info)
{
    sdp = replaceAllString(sdp, "\\r\\n", "\r\n");
    logSdp(this, "remote sdp info", sdp);
    const std::string fault = readOffer(sdp, info);
    if (!fault.empty()) {
        FLUMEN_LOG(logError, "[%p], offer refused: %s\n", static_cast<void*>(this), fault.c_str());
        return -1;
    }
    return 0;
}

// info comes in holding our own offer, and the answer is checked against it. On success it also
// holds the peer's ssrc, directions, credentials and fingerprint.
int CRtcSvrSession::check_remote_sdp(std::string sdp, RtcSdpInfo& info)
{
    Corsa::CSdpParser parser;
    if (readRemoteCommon(sdp, &parser) < 0) return -1;
    // An answer must have one m-line for each offered one. Kinds that compose_local_sdp removed
    // from the offer are already gone from mlineOrder and are not expected here.
    if (parser.getMediaTotal() != static_cast<int>(info.mlineOrder.size())) {
        FLUMEN_LOG(logError, "[%p], check sdp media num failed.\n", static_cast<void*>(this));
        return -1;
    }
    for (int i = 0; i < parser.getMediaTotal(); ++i) {
        int type = parser.getMediaTypeByIndex(i);
        if (type != RtcMediaType::audio && type != RtcMediaType::video && type != RtcMediaType::application)
            continue;
        RtcMediaDesc& desc = type == RtcMediaType::audio ? info.audio
                             : type == RtcMediaType::video ? info.video
                                                           : info.application;
        std::string mid = parser.getMediaAttrByIndex(i, "mid");
        if (mid.empty() || mid != desc.mid) {
            FLUMEN_LOG(logError, "[%p], media offer mid(%s) and answer mid(%s) dismatch. \n",
                       static_cast<void*>(this), desc.mid.c_str(), mid.c_str());
            return -1;
        }
        if (type == RtcMediaType::application) continue;
        // Read into a separate description so that the offered codecs in desc survive for the
        // comparison; only the ssrc and the direction are carried over.
        RtcMediaDesc answered;
        readMediaAttributes(&parser, i, answered, type);
        desc.remoteSsrc = answered.remoteSsrc;
        // A rejected m-line (port 0) takes nothing either way.
        desc.direction = parser.getMediaPortByIndex(i) == 0 ? RtcDirection::inactive : answered.direction;
        // One codec in common is enough, but payload type, clock rate, channels and name must all
        // agree. For our video that means 126, 90000, 1 and H264 together.
        bool match = false;
        for (const auto& a : answered.codecs)
            for (const auto& o : desc.codecs)
                match = match || (a.payloadType == o.payloadType && a.clockRate == o.clockRate &&
                                  a.channels == o.channels && a.name == o.name);
        if (!match) {
            FLUMEN_LOG(logError, "[%p], check sdp media encode failed.\n", static_cast<void*>(this));
            return -1;
        }
    }
    // Done last, so the remote credentials in info are replaced only after every media section has
    // passed.
    if (const char* fault = readTransport(&parser, info)) {
        FLUMEN_LOG(logError, "[%p], answer refused: %s\n", static_cast<void*>(this), fault);
        return -1;
    }
    return 0;
}

int CRtcSvrSession::add_transceiver(int type, int direction)
{
    // The mid is the index the new m-line will have: the first media gets "0", the second "1". It
    // has to be taken before the push_back below.
    std::string mid = std::to_string(m_sdp.mlineOrder.size());
    if (type == RtcMediaType::video || type == RtcMediaType::audio) {
        RtcMediaDesc& d = type == RtcMediaType::video ? m_sdp.video : m_sdp.audio;
        // Port 9 is the customary placeholder when ICE finds the real port.
        d.port = 9;
        d.mid = mid;
        d.direction = direction;
        m_sdp.mlineOrder.push_back(type);
    } else if (type == RtcMediaType::application) {
        // No data channel in this build: media always go as RTP.
        FLUMEN_LOG(logWarn,
                   "[%p], add_transceiver application media not support in rtc standard transport mode.\n",
                   static_cast<void*>(this));
    } else {
        FLUMEN_LOG(logError, "[%p], add_transceiver media(%d) failed.\n", static_cast<void*>(this), type);
        return -1;
    }
    // One two-way media is enough to make the session a talk; settleTalk may take that back once
    // the peer's audio is known.
    m_talk = m_sdp.video.direction == RtcDirection::sendrecv || m_sdp.audio.direction == RtcDirection::sendrecv;
    return 0;
}

// Appends to the codec lists without clearing them, so it is meant to run once per session and
// before compose_local_sdp, which passes over a media without codecs.
void CRtcSvrSession::init_local_offer()
{
    // Both lengths are above the minimum ICE sets, 22 characters for the password and 4 for the
    // ufrag.
    m_sdp.localPwd = randomString(32);
    m_sdp.localUfrag = randomString(8);
    m_sdp.audio.codecs.push_back({0, 8000, 1, "PCMU", ""});
    m_sdp.audio.codecs.push_back({8, 8000, 1, "PCMA", ""});
    // The fmtp repeats 126 in front because compose writes it straight after "a=fmtp:".
    // packetization-mode=1 is required too: the codec choice skips any H264 entry without it.
    m_sdp.video.codecs.push_back(
        {126, 90000, 1, "H264", "126 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"});
}

// Picks the codec for one media, writes its section and records the choice in d.payloadType and in
// m_audioRtp or m_videoRtp. Nothing reaches body unless it returns written, so the caller may drop
// or reject the m-line after any other result.
int CRtcSvrSession::composeMediaSection(std::ostream& body, int type, const void* p, const std::string& transport,
                                        std::vector<std::string>& bundle)
{
    const auto& source = *static_cast<const Corsa::CSdpParser*>(p);
    RtcMediaDesc& d = type == RtcMediaType::audio ? m_sdp.audio : m_sdp.video;
    // A reference to the member, so the result outlives this call; settleTalk reads the audio one
    // afterwards.
    bool& asRtp = type == RtcMediaType::audio ? m_audioRtp : m_videoRtp;
    const char* kind = type == RtcMediaType::audio ? "audio" : "video";
    if (d.mid.empty() || d.codecs.empty()) return RtcSection::passedOver;
    int sm = sourceMedia(source, type);
    // The first codec stands in when nothing matches, since even an inactive section must name a
    // payload type.
    const RtcCodecDesc* chosen = &d.codecs.front();
    std::string name;
    if (sm >= 0) {
        name = source.getPayloadName(sm);
        int clock = source.getSampleRate(sm);
        std::string profile = fmtpParam(source.getFmtp(sm), "profile-level-id");
        const RtcCodecDesc* best = nullptr;
        int bestScore = -1;
        // Starting at -1 lets a score of 0 win, and the strict comparison keeps the earlier codec
        // on a tie. With a 640028 source, an offered 42e01f scores 0 and a later 64001f scores 1
        // and is chosen; were 42e01f alone, it would still be taken.
        for (const auto& c : d.codecs) {
            if (strcasecmp(c.name.c_str(), name.c_str()) != 0 || c.clockRate != clock) continue;
            int score = 0;
            if (!strcasecmp(name.c_str(), "H264")) {
                // The engine sends FU-A: only packetization-mode 1 can carry it.
                if (fmtpParam(c.fmtp, "packetization-mode") != "1") continue;
                std::string offered = fmtpParam(c.fmtp, "profile-level-id");
                // The first two hex digits are the H264 profile; constraint flags and level are
                // not compared.
                if (!profile.empty() && offered.substr(0, 2) == profile.substr(0, 2)) score = 1;
            }
            if (score > bestScore) best = &c, bestScore = score;
        }
        if (best) {
            chosen = best;
            asRtp = true;
        }
    }
    // An offer need not mention a media it cannot send, so the whole m-line is dropped. An answer
    // cannot do that and goes on to write an inactive section.
    if (m_mode == RtcSessionMode::offer && !asRtp) {
        FLUMEN_LOG(logWarn, "[%p], not match encode for %s media.\n", static_cast<void*>(this), kind);
        return RtcSection::removed;
    }
    if (chosen->payloadType < 0) return RtcSection::passedOver;
    // An answered media that cannot flow is inactive: nothing promised, nothing sent.
    const bool received = d.direction == RtcDirection::sendrecv || d.direction == RtcDirection::recvonly;
    // In answer mode d.direction is what the offer said, so a sendonly or inactive offer means the
    // browser takes nothing from us, even when the codec matches.
    if (asRtp && m_mode == RtcSessionMode::answer && !received) {
        asRtp = false;
        FLUMEN_LOG(logInfo, "[%p], %s answered inactive: the offer does not receive it\n", static_cast<void*>(this),
                   kind);
    } else if (!asRtp) {
        if (sm < 0)
            FLUMEN_LOG(logInfo, "[%p], %s answered inactive: the channel has no %s\n", static_cast<void*>(this), kind,
                       kind);
        else
            FLUMEN_LOG(logInfo, "[%p], %s answered inactive: the channel's %s is not among the offered codecs\n",
                       static_cast<void*>(this), kind, redactForLog(name, rtcSdpLogOptions()).c_str());
    }
    d.payloadType = chosen->payloadType;
    body << "m=" << kind << " 9 UDP/TLS/RTP/SAVPF " << d.payloadType << "\r\n";
    body << transport;
    body << "a=mid:" << d.mid << "\r\n";
    // Lets the engine find the track of this section.
    body << "a=control:trackID=" << (type == RtcMediaType::video ? 0 : 1) << "\r\n";
    body << "a=rtpmap:" << d.payloadType << " " << chosen->name << "/" << chosen->clockRate;
    // Audio always carries its channel count, as in "PCMU/8000/1"; a count of zero or less is
    // written as 1.
    if (type == RtcMediaType::audio) body << "/" << (chosen->channels > 0 ? chosen->channels : 1);
    body << "\r\n";
    if (!chosen->fmtp.empty()) body << "a=fmtp:" << chosen->fmtp << "\r\n";
    // d.direction is our own wish in an offer but the peer's view in an answer, hence two
    // different mappings.
    const char* direction = !asRtp ? "inactive"
                            : m_mode == RtcSessionMode::offer ? directionName(d.direction, m_talk)
                                                              : answerDirection(d.direction, m_talk);
    body << "a=" << direction << "\r\n";
    body << "a=rtcp-mux\r\na=rtcp-rsize\r\n";
    if (type == RtcMediaType::video) {
        body << "a=rtcp-fb:" << d.payloadType << " rrtr\r\n";
        body << "a=rtcp-fb:" << d.payloadType << " nack\r\n";
        body << "a=rtcp-fb:" << d.payloadType << " nack pli\r\n";
    }
    // Announced only for a section that really sends.
    if (asRtp) body << "a=ssrc:" << d.localSsrc << " cname:" << m_sdp.cname << "\r\n";
    // An inactive section of an answer stays in the group because it is accepted, not rejected.
    if (m_mode != RtcSessionMode::offer || asRtp) bundle.push_back(d.mid);
    return RtcSection::written;
}

// Needs the media in m_sdp and the local ufrag and password to be set already. Returns -1 and
// leaves out alone when the source SDP cannot be read or there is no media.
int CRtcSvrSession::compose_local_sdp(std::string sourceSdp, std::string& out)
{
    Corsa::CSdpParser source;
    if (source.attach(sourceSdp.c_str()) < 0) {
        FLUMEN_LOG(logInfo, "[%p], stream source sdp attach failed\n", static_cast<void*>(this));
        return -1;
    }
    logSdp(this, "streamsoruce Sdp", sourceSdp);
    if (m_sdp.mlineOrder.empty()) {
        FLUMEN_LOG(logInfo, "[%p], sdp no media, close session\n", static_cast<void*>(this));
        return -1;
    }
    // Host candidates: the server's addresses and port, or the checked local hint.
    std::vector<std::string> addrs;
    int port = 0;
    if (m_ownSocket && !m_localIp.empty()) {
        addrs.push_back(m_localIp);
        port = m_localPort;
    } else {
        CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenAddrs, &addrs);
        CRtcSvr::instance().getConfig(RtcSvrConfigId::iceListenPort, &port);
        // With no port configured, the one the server reports as its local port is announced.
        if (port <= 0) port = CRtcSvr::instance().localPort();
    }
    std::string fingerprint;
    if (CRtcDtlsCertificate* c = CRtcSvr::instance().getCertificate()) fingerprint = c->get_fingerprint();

    // The cname and both ssrcs are drawn anew on each call, so a second SDP does not describe the
    // same streams as the first. Audio and video share the cname, which tells the receiver they
    // belong together.
    m_sdp.cname = randomString(16);
    m_sdp.video.localSsrc = Corsa::random_uint32();
    m_sdp.audio.localSsrc = Corsa::random_uint32();

    // The transport lines every written section carries; a rejected one
    // carries the credentials only (peers check them in every section).
    std::ostringstream credentials;
    credentials << "c=IN IP4 0.0.0.0\r\n";
    credentials << "a=ice-ufrag:" << m_sdp.localUfrag << "\r\n";
    credentials << "a=ice-pwd:" << m_sdp.localPwd << "\r\n";
    if (!fingerprint.empty()) credentials << "a=fingerprint:sha-256 " << fingerprint << "\r\n";
    // We are always the DTLS server; an offer must leave the choice to the
    // answerer, who then takes the client role.
    credentials << (m_mode == RtcSessionMode::offer ? "a=setup:actpass\r\n" : "a=setup:passive\r\n");
    std::ostringstream transport;
    transport << credentials.str();
    if (m_iceMode == RtcIceMode::full) {
        // The agent's candidates follow in the candidate replies.
        transport << "a=ice-options:trickle\r\n";
    } else if (m_iceMode == RtcIceMode::lite) {
        // Each address gets its own foundation, counting from 1, and all share the one port.
        unsigned foundation = 1;
        for (const auto& a : addrs)
            transport << "a=candidate:" << foundation++ << " 1 udp 2130706431 " << a << " " << port << " typ host\r\n";
        transport << "a=end-of-candidates\r\n";
    }

    // Whole seconds, used both as session id and as version in the o= line.
    const uint64_t sessionId = Fundus::CTime::getCurrentMilliSecond() / 1000 + 2208988800ull;
    // Sections go to their own stream because the BUNDLE line stands before them, yet its mids are
    // known only once they are written.
    std::ostringstream body;
    std::vector<std::string> bundle;
    if (m_mode == RtcSessionMode::offer) {
        // The index moves on only when nothing was erased. When audio is removed from audio,
        // video, the video slides to index 0 and must be looked at there.
        for (size_t n = 0; n < m_sdp.mlineOrder.size();) {
            int type = m_sdp.mlineOrder[n];
            if ((type == RtcMediaType::audio || type == RtcMediaType::video) &&
                composeMediaSection(body, type, &source, transport.str(), bundle) == RtcSection::removed) {
                m_sdp.mlineOrder.erase(m_sdp.mlineOrder.begin() + static_cast<long>(n));
                continue;
            }
            ++n;
        }
    } else {
        // Every m-line of the offer is answered, in its order (RFC 3264): one
        // this session does not serve is rejected with port 0 and left out
        // of the BUNDLE group.
        for (const RtcOfferedLine& line : m_sdp.offered) {
            // A line that is not served never reaches composeMediaSection; one that is served but
            // passed over has written nothing and falls through to the rejection below.
            if (line.served &&
                composeMediaSection(body, line.type, &source, transport.str(), bundle) == RtcSection::written)
                continue;
            if (line.type == RtcMediaType::application)
                FLUMEN_LOG(logInfo, "[%p], data channel m-line rejected: no data channel is served\n",
                           static_cast<void*>(this));
            // An m-line needs at least one format, so "0" fills in when the offer gave none.
            body << "m=" << line.media << " 0 " << line.proto << " " << (line.format.empty() ? "0" : line.format)
                 << "\r\n";
            body << credentials.str();
            if (!line.mid.empty()) body << "a=mid:" << line.mid << "\r\n";
        }
    }
    std::ostringstream sdp;
    sdp << "v=0\r\n";
    sdp << "o=- " << sessionId << " " << sessionId << " IN IP4 0.0.0.0\r\n";
    sdp << "s=Flumen\r\nt=0 0\r\n";
    if (m_iceMode == RtcIceMode::lite) sdp << "a=ice-lite\r\n";
    // A group without mids is left out.
    if (!bundle.empty()) {
        sdp << "a=group:BUNDLE";
        for (const auto& mid : bundle) sdp << " " << mid;
        sdp << "\r\n";
    }
    sdp << "a=msid-semantic: WMS\r\n";
    sdp << body.str();
    out = sdp.str();
    logSdp(this, "local sdp", out);
    // Has to wait until the sections are composed, because they decide m_audioRtp. In offer mode
    // the peer's direction is still unknown here, and setRemoteSdp settles it when the answer
    // arrives.
    if (m_mode == RtcSessionMode::answer) settleTalk();
    return 0;
}

// Can only end a talk, never start one. An offer with sendrecv video and recvonly audio first
// counts as a talk through its video and loses that here, since no sound would come from the peer.
void CRtcSvrSession::settleTalk()
{
    const int peer = m_sdp.audio.direction;
    const bool peerSends = peer == RtcDirection::sendrecv || peer == RtcDirection::sendonly;
    if (!m_talk || (m_audioRtp && peerSends)) return;
    m_talk = false;
    FLUMEN_LOG(logInfo, "[%p], no talk: the peer's audio does not reach this session\n", static_cast<void*>(this));
}

bool CRtcSvrSession::setRemoteSdp(const std::string& sdp)
{
    // The first remote SDP holds: a later one would change the credentials
    // and the fingerprint the peer's STUN and DTLS are held to.
    if (m_remoteSdpTaken.exchange(true)) {
        FLUMEN_LOG(logWarn, "[%p], another remote sdp refused\n", static_cast<void*>(this));
        return false;
    }
    if (m_mode == RtcSessionMode::answer) {
        if (parser_remote_sdp(sdp, m_sdp) < 0) {
            FLUMEN_LOG(logError, "[%p], parser remote sdp failed \n", static_cast<void*>(this));
            return false;
        }
        // Made only for an answer. In offer mode the peer already holds the credentials that went
        // out with our offer, and new ones would break its checks.
        m_sdp.localPwd = randomString(32);
        m_sdp.localUfrag = randomString(8);
        m_talk = m_sdp.video.direction == RtcDirection::sendrecv || m_sdp.audio.direction == RtcDirection::sendrecv;
    } else if (m_mode == RtcSessionMode::offer) {
        if (check_remote_sdp(sdp, m_sdp) < 0) {
            FLUMEN_LOG(logError, "[%p], parser remote sdp failed \n", static_cast<void*>(this));
            return false;
        }
        // The directions are now those of the answer, so it can be told whether the peer's audio
        // will come.
        settleTalk();
    } else {
        FLUMEN_LOG(logError, "[%p], setRemoteSdp failed, invalid sessionmode[%d]. \n", static_cast<void*>(this),
                   m_mode);
        return false;
    }
    // Credentials before the media: the answer may reach the browser (and its
    // STUN request us) while the media are still being made.
    {
        std::lock_guard<Fundus::CMutex> g(m_mutex);
        // A STUN check sent to us carries the receiver's ufrag first, so the local one leads:
        // "abcd:wxyz" for local abcd and remote wxyz.
        m_userName = m_sdp.localUfrag + ":" + m_sdp.remoteUfrag;
        if (m_stun) m_stun->set_ice_info(m_userName, m_sdp.localPwd);
    }
    if (m_dtls) m_dtls->set_remote_fingerprint(m_sdp.fingerprintHash, m_sdp.fingerprint);
    // Full ICE needs both sides' credentials, which are complete only once the remote SDP has been
    // read.
    if (m_iceMode == RtcIceMode::full) {
        if (!m_ice) {
            FLUMEN_LOG(logError, "[%p], set remote sdp failed, ice obj invalid!\n", static_cast<void*>(this));
            return false;
        }
        Json::Value auth(Json::objectValue);
        auth["localUfrag"] = m_sdp.localUfrag;
        auth["localPwd"] = m_sdp.localPwd;
        auth["remoteUfrag"] = m_sdp.remoteUfrag;
        auth["remotePwd"] = m_sdp.remotePwd;
        m_ice->set_ice_auth(auth);
    }
    // Only the answering side makes its media here; in offer mode the call ends with the
    // credentials handed over.
    if (m_mode == RtcSessionMode::answer && create_media() < 0) {
        FLUMEN_LOG(logError, "[%p], create media stream failed.\n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// Takes two kinds of message: one with "candidate" is dealt with and returned at once, any other
// sets the local address and, in offer mode, the media to offer.
int CRtcSvrSession::setParam(const Json::Value& params)
{
    if (!params.isObject()) return -1;
    if (params.isMember("candidate")) {
        if (m_iceMode != RtcIceMode::lite) {
            if (!m_ice) {
                FLUMEN_LOG(logError, "[%p], set param failed, ice obj invalid!\n", static_cast<void*>(this));
                return -1;
            }
            return m_ice->set_candidate(params);
        }
        // ICE-lite takes no remote candidates: an empty answer at once.
        RtcIceCandidates empty;
        // The list is a local object, so whoever receives the event may use the pointer only
        // during this call.
        report(RtcSessionEvent::iceCandidates, &empty);
        return 0;
    }
    // A missing key reads as a JSON null and fails the type test, so the former value stays.
    if (params["localip"].isString()) m_localIp = params["localip"].asString();
    if (params["localport"].isInt()) m_localPort = params["localport"].asInt();
    // When answering, the browser's offer decides the media, so "audio" and "video" are ignored.
    if (m_mode == RtcSessionMode::answer) return 0;
    auto direction = [](const std::string& v) {
        if (v == "sendonly") return RtcDirection::sendonly;
        if (v == "recvonly") return RtcDirection::recvonly;
        if (v == "sendrecv") return RtcDirection::sendrecv;
        // Any unknown word turns into inactive; the media is still added.
        return RtcDirection::inactive;
    };
    // Audio goes first, which fixes the mids: with both present audio is "0" and video "1", and
    // with video alone video is "0".
    if (params["audio"].isString()) add_transceiver(RtcMediaType::audio, direction(params["audio"].asString()));
    if (params["video"].isString()) add_transceiver(RtcMediaType::video, direction(params["video"].asString()));
    return 0;
}

} // namespace Ostrel::Flumen
