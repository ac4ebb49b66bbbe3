#pragma once

#include "Flumen/Export.h"

#include "Corsa/PacketForm.h"
#include "Rtsp/PlaybackInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Tessel {
class CStrParser;
}

namespace Ostrel::Flumen {

// The key values of an RTSP URL.
struct UrlKeyInfo {
    int32_t urlType = 2;    // CRtspUrlParser::UrlType; none found
    int32_t channel = -1;   // as written (callers count from 1)
    int32_t subtype = -1;   // 0..11
    int32_t packType = 99;  // Corsa::PacketForm: 1 Private, 3 TsOverRtp, 4 PsOverRtp, 5 RtpPrivate, 21 XPrivate, 99 none
    int32_t srtpMode = 3;   // CRtspUrlParser::SrtpMode: srtpmode=1..3, or none
    int32_t decDescri = 0;  // IStreamSink::TalkSdpForm, or CRtspUrlParser::decDescriNotGiven
    int32_t traceInfo = 0;  // CRtspUrlParser::TraceInfo
};

// Turns the path and query of one RTSP URL into plain values: live or
// playback, channel and subtype, playback times, and the private query
// pairs. Made on the caller's stack for one URL; no lock, no shared state.
class FLUMEN_INTERNAL CRtspUrlParser {
public:
    enum UrlType : int32_t { urlLive = 0, urlVod = 1, urlUnknown = 2 };
    // The URL's form ("proto=onvif" / private), the server session's URL style.
    enum ProtoType : int32_t { protoNone = 0, protoOnvif = 1, protoPrivate = 2 };
    // decDescri when the URL has no "decDescri=" (the forms themselves are
    // IStreamSink::TalkSdpForm).
    static constexpr int32_t decDescriNotGiven = 0;
    // How SRTP keys are agreed (URL srtpmode=1, 2, 3): MIKEY sent by the
    // server, MIKEY sent by the client in SETUP, SDES in the SDP; or no SRTP.
    enum SrtpMode : int32_t { srtpMikeyServer = 0, srtpMikeyClient = 1, srtpSdes = 2, srtpNone = 3 };
    // traceinfo=normal / traceinfo=debug; also the session's trace level.
    enum TraceInfo : int32_t { traceNone = 0, traceNormal = 1, traceDebug = 2 };
    static constexpr int maxSubtype = 11;

    CRtspUrlParser();

    bool parseUrl(const std::string& url);
    bool getContentFromUrl(const std::string& url, std::string& content);
    bool parseContent(const std::string& content);

    int getKeyInfo(UrlKeyInfo& info);
    int getPlaybackInfo(PlaybackInfo& info);
    // The value of key in the scanner's text ("key=value" up to '&'): 0 / -1.
    int getExpandInfo(Tessel::CStrParser& scanner, const char* key, std::string& value);

    int getUrlType() const { return m_keyInfo.urlType; }
    int getProtoType() const { return m_protoType; }
    int getPackType() const { return m_keyInfo.packType; }
    int getSrtpMode() const { return m_keyInfo.srtpMode; }
    int getDecDescri() const { return m_keyInfo.decDescri; }
    int getTraceInfo() const { return m_keyInfo.traceInfo; }
    bool isMulticast() const { return m_multicast; }
    bool isSsm() const { return m_ssm; }
    bool isWithAudio() const { return m_withAudio; }
    bool isLiveReuse() const { return m_liveReuse; }
    bool isOxPacket() const { return m_keyInfo.packType == Corsa::formRtpPrivate; }
    double getSpeed() const { return m_speed; }
    double getScale() const { return m_scale; }
    void getExtSourceInfo(std::string& out) const { out = m_extSourceInfo; }
    void checkLiveReuse();
    // The content with the private pairs taken out.
    const char* getContent() const { return m_content; }

private:
    int parser_url_type(Tessel::CStrParser& scanner);
    int parser_key_info(Tessel::CStrParser& scanner);
    int remove_expand_info();
    int remove_one_expand_info(Tessel::CStrParser& scanner, int keyOffset, const char* src, int srcLen, char* dst,
                               int dstSize);
    // Reads the value of one private pair (the key found at keyOffset of
    // the work text): false leaves the pair in the content.
    bool readExpandValue(int index, Tessel::CStrParser& scanner, int keyOffset);
    int readSubtype(Tessel::CStrParser& scanner, int32_t& subtype);
    // With the cursor on "channel=" / "subtype=": the value, 0; -1 (logged)
    // when it is missing or out of range.
    int readChannelValue(Tessel::CStrParser& scanner, int32_t& channel);
    int readSubtypeValue(Tessel::CStrParser& scanner, int32_t& subtype);
    int readTime(Tessel::CStrParser& scanner, Fundus::CTime& time);

    char m_url[512];
    char m_content[512];
    PlaybackInfo m_playbackInfo;
    char m_fileName[256];
    bool m_parsed;
    int32_t m_protoType;
    bool m_multicast;
    bool m_ssm;
    UrlKeyInfo m_keyInfo;
    bool m_liveReuse;
    double m_speed;
    double m_scale;
    std::string m_extSourceInfo;
    bool m_withAudio;
};

// The URL without what logs a reader in: the user info ("user:pass@") and
// every "authbasic" pair (which the Basic login reads wherever it stands).
// The rest is kept as it was, so that URLs a player builds on it (SETUP of
// a track under Content-Base) still name the same stream.
FLUMEN_INTERNAL std::string urlWithoutCredentials(std::string_view url);

} // namespace Ostrel::Flumen
