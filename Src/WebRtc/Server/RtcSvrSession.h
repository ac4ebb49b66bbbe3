#pragma once

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/IRtcSession.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/SockAddr.h"
#include "WebRtc/Protocol/Dtls/RtcDtls.h"
#include "WebRtc/Protocol/Stun/RtcStun.h"
#include "WebRtc/Server/RtcManagedSession.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Corsa {
class CMediaSession;
class CTransportChannelIndepent;
} // namespace Corsa
namespace Tessel {
class CSockDgram;
}

namespace Ostrel::Flumen {

class CRtcIce;
class IRtcSessionManager;
struct LogRedactOptions;

// How SDP text is masked for the log (the ICE password blanked).
FLUMEN_INTERNAL LogRedactOptions rtcSdpLogOptions();

// Directions of a media description (the SDP's send/receive attribute).
namespace RtcDirection {
inline constexpr int sendrecv = 0;
inline constexpr int sendonly = 1;
inline constexpr int recvonly = 2;
inline constexpr int inactive = 3;
} // namespace RtcDirection

// Who offers: the browser (answer mode) or this session (offer mode).
namespace RtcSessionMode {
inline constexpr int answer = 0;
inline constexpr int offer = 1;
inline constexpr int refused = 2; // create makes no session with it
} // namespace RtcSessionMode

// Reactor messages the session takes besides its ICE agent's (RtcIceMessage).
namespace RtcSessionMessage {
inline constexpr unsigned closeRequest = 4110; // from outside: report the end
} // namespace RtcSessionMessage

// What became of one audio or video section of the local SDP.
namespace RtcSection {
inline constexpr int written = 0;
inline constexpr int passedOver = 1; // nothing to write (no mid or no codec)
inline constexpr int removed = 2;    // our own offer drops a media the source cannot fill
} // namespace RtcSection

// Transport modes of the RTC server's configuration.
namespace RtcTransportMode {
inline constexpr int adaptor = 0;
inline constexpr int standard = 1;
inline constexpr int dataChannel = 2;
} // namespace RtcTransportMode

// SDP media type codes of the parser and the session's description indexes.
namespace RtcMediaType {
inline constexpr int audio = 0;
inline constexpr int video = 1;
inline constexpr int application = 3;
} // namespace RtcMediaType

struct RtcCodecDesc {
    int payloadType = -1;
    int clockRate = -1;
    int channels = -1;
    std::string name;
    std::string fmtp; // the whole attribute value, payload type included
};

struct RtcMediaDesc {
    int port = 9;
    std::string mid;
    int direction = RtcDirection::inactive;
    uint32_t remoteSsrc = 0;
    uint32_t localSsrc = 0;
    int payloadType = -1;
    std::vector<RtcCodecDesc> codecs;
};

// One m-line of the browser's offer as it stood: the answer has one for
// each, in the same order, even where it is rejected.
struct RtcOfferedLine {
    int type = -1;          // the parser's media type code
    std::string media;      // "video", "audio", "application", ...
    std::string proto;
    std::string format;     // its first format
    std::string mid;
    bool served = false;    // the first of its kind (audio or video): its description
};

struct RtcSdpInfo {
    std::string remoteUfrag;
    std::string remotePwd;
    std::string localUfrag;
    std::string localPwd;
    std::string fingerprintHash;
    std::string fingerprint;
    std::vector<int> mlineOrder; // RtcMediaType per m-line
    std::vector<RtcOfferedLine> offered; // every m-line of an offer, in order
    RtcMediaDesc video;
    RtcMediaDesc audio;
    RtcMediaDesc application;
    std::string cname;
};

// One browser's WebRTC peer connection, ICE-lite by default (full ICE through
// its own CRtcIce when the RTC server's iceMode says so: the agent's winning
// socket becomes the session's socket): it answers the browser's
// offer (or offers itself), answers STUN on the peer's own socket, runs
// DTLS as the server and sends the source's frames as SRTP through a media
// session; a talk session also receives the browser's audio for the host.
//
// Life: made by create, ended by its owner with destroy (never deleted
// directly); handle_close deletes it on the reactor. Events to the owner
// through the event procedure (RtcSessionEvent).
class FLUMEN_INTERNAL CRtcSvrSession : public IRtcSession,
                                       public IRtcManagedSession,
                                       public IRtcDtlsCallback,
                                       public IRtcStunCallback,
                                       public Tessel::CNetHandler,
                                       public Corsa::IMediaEventObserver {
public:
    class FLUMEN_INTERNAL CFactory : public IRtcSession::IFactory {
    public:
        const char* getClassID() override { return "Local.RtcSvrSession"; }
        Component::IUnknown* create() override { return nullptr; }
        IRtcSession* create(std::string url, int mode) override;
    };

    static CRtcSvrSession* create(std::string url, int mode);
    // Sessions made and not yet deleted. The reactor deletes them on its
    // threads after destroy, so a forced stop waits until none is left:
    // the host may unload the library or exit once the stop returns.
    static int alive();
    static bool waitAllDeleted(int timeoutMs);

    // IRtcSession
    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool init(EventProc proc) override;
    bool setRemoteSdp(const std::string& sdp) override;
    int setParam(const Json::Value& params) override;

    // IRtcManagedSession
    std::string getUserName() override;
    std::string getLocalPassword() override;
    int addConnect(const char* data, int len, const Tessel::CSockAddr& local, const Tessel::CSockAddr& from) override;
    void onManagerEvent(int event, void* data) override;
    bool getMediaStatistic(int& type, uint64_t& bytesSent) override;

    // Protocol callbacks
    int on_dtls_handshake_done() override;
    int on_dtls_send(const char* data, unsigned len) override;
    int on_dtls_alert(std::string type, std::string description) override;
    int on_dtls_application_data(const char* data, unsigned len) override;
    int on_stun_send(const char* data, unsigned len) override;

    // Reactor
    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_timeout(long timerId) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // Media session observer
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;

    // The receive procedure of the media session: 1 passes RTP / RTCP on
    // with the channel set, 0 consumed or dropped, < 0 refused.
    int on_data(int& channel, Corsa::CMediaFrame& frame);
    int on_udp_packet(int& channel, Corsa::CMediaFrame& frame);

    // Offer reading and answer writing (pure SDP work, tested alone).
    // Why an offer cannot make a session (no ICE credentials, no
    // fingerprint, a payload type outside 0-127, ...), or empty when it can;
    // info gets what the offer says.
    static std::string readOffer(std::string sdp, RtcSdpInfo& info);
    static std::string offerFault(const std::string& sdp)
    {
        RtcSdpInfo scratch;
        return readOffer(sdp, scratch);
    }
    // Why the browser's answer to this side's offer cannot make a session
    // (no ICE credentials, no fingerprint of a hash taken here, ...), or
    // empty: the transport is read and checked as an offer's is.
    static std::string answerFault(std::string sdp);
    int parser_remote_sdp(std::string sdp, RtcSdpInfo& info);
    int check_remote_sdp(std::string sdp, RtcSdpInfo& info);
    int compose_local_sdp(std::string sourceSdp, std::string& out);
    int add_transceiver(int type, int direction);
    void init_local_offer();
    const RtcSdpInfo& sdpInfo() const { return m_sdp; }
    bool talk() const { return m_talk; }
    bool audioAsRtp() const { return m_audioRtp; }
    bool videoAsRtp() const { return m_videoRtp; }

    // Stream-source SDP: media kind and payload of the section of that type.
    static constexpr int sessionTimerUs = 30 * 1000 * 1000;

private:
    CRtcSvrSession(std::string url, int mode);
    ~CRtcSvrSession() override;

    void report(int event, void* data);
    bool init_ice();
    int on_ice_selected(long param);
    void on_ice_candidates(long param);
    int init_udp_sock(const std::shared_ptr<Tessel::CSockDgram>& sock, const Tessel::CSockAddr& peer);
    int openDgram(const Tessel::CSockAddrStorage& local);
    int create_media();
    int config_media(int track);
    int start_media();
    int srtp_initialize();
    int init_transport_channel();
    // One timer at a time for the DTLS engine's next resend of our last
    // flight, set anew after each datagram and each resend; none once no
    // flight of ours waits for an answer.
    void armDtlsTimer();
    void onDtlsTimer();
    void on_exception(int code);
    static void readMediaAttributes(const void* parser, int media, RtcMediaDesc& desc, int type);
    int readRemoteCommon(std::string& sdp, void* parser);
    static void readFingerprint(const void* parser, RtcSdpInfo& info);
    // The ICE credentials and the fingerprint of any remote SDP: why they
    // cannot carry a session, or null.
    static const char* readTransport(const void* parser, RtcSdpInfo& info);
    // Once both SDPs are known: a talk stands only where the peer's audio
    // reaches us (carried, and the peer sending on it).
    void settleTalk();
    // One section of audio or video: an RtcSection code.
    int composeMediaSection(std::ostream& body, int type, const void* source, const std::string& transport,
                            std::vector<std::string>& bundle);

    std::string m_userName;
    // Full ICE only; ended through the reactor's close (it deletes itself).
    CRtcIce* m_ice = nullptr;
    std::string m_url;
    EventProc m_eventProc;
    std::unique_ptr<CRtcDtls> m_dtls;
    std::unique_ptr<CRtcStun> m_stun;
    std::shared_ptr<Tessel::CSockDgram> m_sock;
    int m_recvBufferSize = 2048;
    Tessel::CSockAddrStorage m_remote;
    bool m_hasRemote = false;
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_channel;
    int m_transportMode = -1;
    bool m_audioRtp = false;
    bool m_videoRtp = false;
    Fundus::CMutex m_mutex;
    std::shared_ptr<IRtcSessionManager> m_manager;
    Fundus::CRecursiveMutex m_mediaMutex;
    Corsa::CMediaSession* m_media = nullptr;
    bool m_sdpComposed = false;
    RtcSdpInfo m_sdp;
    std::atomic<bool> m_dataReceived{false};
    std::string m_localSdp;
    std::atomic<bool> m_talk{false};
    int m_iceMode = 0;
    int m_mode = 0;
    long m_timerId = 0;
    // Set on the session's thread (datagrams and timers before the
    // handshake); a datagram after it, on the channel's thread, finds none.
    std::atomic<long> m_dtlsTimerId{0};
    std::string m_localIp;
    int m_localPort = 0;
    bool m_ownSocket = false;
    bool m_handedOver = false;
    std::atomic<bool> m_ended{false};
    Fundus::CRecursiveMutex m_eventProcMutex;
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_mediaStarted{false};
    std::atomic<bool> m_remoteSdpTaken{false};
};

} // namespace Ostrel::Flumen
