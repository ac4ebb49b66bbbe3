#pragma once

#include "Flumen/Export.h"

#include "Corsa/IMediaAdapter.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/RtspServiceTypes.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Component/ComPtr.h"
#include "Flumen/IRtspSessionObserver.h"
#include "Flumen/ISessionState.h"
#include "Flumen/SdpMaker.h"
#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspSessionIF.h"
#include "Rtsp/Server/RtspSvrSessionConfig.h"
#include "Rtsp/Server/SvrUrlInfo.h"
#include "Tessel/SockAddr.h"
#include "Tessel/Sock.h"

#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>

namespace Corsa {
class CMediaSession;
class CSdpParser;
class CTransportChannelInterleave;
} // namespace Corsa

namespace SecurityUnit {
struct VkKeyInfo;
} // namespace SecurityUnit

namespace Tessel {
class CSock;
class CSockDgram;
class CSockStream;
} // namespace Tessel

namespace Ostrel::Flumen {

class CRtspRspParser;
class CServerStateMachine;
class CSessionAliveTimer;
class CSessionTracer;
class CTcpTransmiter;
class IAuthModule;
class IStreamSink;
class IRtspSessionManager;
struct MulticastAddrInfo;

// Exit codes of server sessions (on_session_exit, and the exit code that
// finishRequest and sendResponse carry): the cause in the high 16 bits; the
// transport causes carry the transport's own error code below them.
namespace SessionExit {
inline constexpr uint32_t none = 0xFFFFFFFFu; // a reply that does not end the session
inline constexpr uint32_t noCause = 0;
inline constexpr uint32_t teardown = 0x010000;
inline constexpr uint32_t remoteClose = 0x020000;
inline constexpr uint32_t sendError = 0x030000;
inline constexpr uint32_t sendTimeout = 0x040000;
inline constexpr uint32_t rtcpBye = 0x050000;
inline constexpr uint32_t requestTimeout = 0x060000; // no request within the keep-alive time
inline constexpr uint32_t separationFailed = 0x320000;
inline constexpr uint32_t refusedRequest = 0x330000;
inline constexpr uint32_t mediaCreateFailed = 0x640000; // media session or key exchange
inline constexpr uint32_t sdpInitFailed = 0x650000;
inline constexpr uint32_t playFailed = 0x660000;
inline constexpr uint32_t sourceError = 0x670000;
inline constexpr uint32_t streamOver = 0x680000; // play over or live over
inline constexpr uint32_t streamSinkFailed = 0x690000;
inline constexpr uint32_t sdpChanged = 0x6A0000;
inline constexpr uint32_t serviceStop = 0x960000;
inline constexpr uint32_t setupRefused = 0x970000; // no media session, or the transport check refused
inline constexpr uint32_t rechallengeFailed = 0x980000;
inline constexpr uint32_t forbidden = 0x990000; // the login has no right to the stream (403)
inline constexpr uint32_t sessionStopped = 0x9A0000;
inline constexpr uint32_t settingsChanged = 0x9B0000;
inline constexpr uint32_t multicastDisabled = 0x9C0000;
inline constexpr uint32_t srtpFailed = 0xC80000;
inline constexpr uint32_t encryptChanged = 0xC90000;
// The cause part of an exit code, comparable with the codes above.
constexpr uint32_t causeOf(uint32_t exitCode) { return exitCode & 0xFFFF0000u; }
} // namespace SessionExit

// The state value of a session-state record: what its caller reports.
namespace SessionStatusState {
inline constexpr uint32_t ended = 0;   // answered TEARDOWN, or ended by TEARDOWN or RTCP BYE
inline constexpr uint32_t ending = 1;  // TEARDOWN received, or ended for another cause
inline constexpr uint32_t started = 2; // any other request: the stream is asked for or running
} // namespace SessionStatusState

// The session-state record handed to host hooks, the event handler and the
// manager's statistics. Its layout is fixed: hosts read it by offset.
struct RtspSessionStatus {
    char clientIp[32];
    uint32_t channel;
    uint32_t subtype;
    uint32_t state; // SessionStatusState
    uint32_t sessionId;
    char userAgent[512];
    char user[512];
    char urlType[24];
    char url[256];
    char method[24];
    uint16_t port;
    uint8_t padding[6];
    char** extInfo;
    uint8_t reserved[8];
};
static_assert(sizeof(RtspSessionStatus) == 1400);

// The stream record of the host's stream-information component.
struct RtspStreamInfo {
    char clientIP[40];
    int32_t clientPort;
    int32_t channel;
    int32_t streamType;
    int32_t protocolType; // SessionReport transport ids
    int32_t mediaProtocol;
    int32_t serviceType;  // SessionReport service ids
    char user[32];
    uint8_t rest[32];
};
static_assert(sizeof(RtspStreamInfo) == 128);

// How one media track travels (filled by SETUP, read by the transports).
struct MediaTrack {
    int32_t transType = -1;                // RtspTransportKind; -1 before SETUP
    int32_t packetType = Corsa::formUnset; // Corsa::PacketForm of the track
    int32_t serverRtp = -1;                // server channel pair: 2i, 2i + 1
    int32_t serverRtcp = -1;
    int32_t clientRtp = -1;                // channel pair the client asked for
    int32_t clientRtcp = -1;
    Memory::TSharedPtr<Tessel::CSockDgram> rtpSock;
    Memory::TSharedPtr<Tessel::CSockDgram> rtcpSock;
    int32_t clientRtpPort = -1;
    int32_t clientRtcpPort = -1;
};

constexpr int svrMaxMediaTracks = 8;

// A session's tracks by media index. Only the tracks a SETUP named are
// made (most viewers set up one or two of the eight); one not made reads as
// a default track, which no transport matches. Made on the connection's
// thread; other threads only read, through the published pointer.
class FLUMEN_INTERNAL SvrMediaTracks {
public:
    SvrMediaTracks() = default;
    ~SvrMediaTracks();
    SvrMediaTracks(const SvrMediaTracks&) = delete;
    SvrMediaTracks& operator=(const SvrMediaTracks&) = delete;

    // 0 <= index < svrMaxMediaTracks (callers check).
    const MediaTrack& operator[](int index) const;
    // The track to fill, made on first use; null when out of memory.
    MediaTrack* make(int index);

private:
    std::atomic<MediaTrack*> m_tracks[svrMaxMediaTracks] = {};
};

// The separate TCP connection that carries media outside the RTSP
// connection (SETUP with "tcpmode="). Under the session's m_tcpMediaMutex:
// the transmitter's callback arrives on another thread.
struct TcpMediaLink {
    std::string destination;
    int32_t hasDestination = 0;
    int32_t mode = 1;    // 0 the server connects, 1 the server listens
    int32_t passive = 1; // 0 when the client asked to be connected to ("passive")
    CTcpTransmiter* transmiter = nullptr;
    Corsa::CTransportChannelInterleave* channel = nullptr;
    Memory::TSharedPtr<Tessel::CSock> sock;
    int32_t localPort = 0; // the media port every SETUP of the session is answered with
};

// The choice of sending path (decided once, when the stream starts).
struct SendStrategyState {
    enum State : int32_t { stateUndecided = 0, stateStrategy = 1, stateHostSender = 2, stateDone = 3 };
    int32_t state = stateUndecided;
    int32_t transType = rtspTransportNotChosen; // the session's RtspTransportKind
    SendPolicyConfig channelStrategy;
};

// What the session reports to the session-state component at the end.
struct SessionReportInfo {
    uint64_t startMs = 0;
    Component::TComPtr<ISessionState> state;
    // The report's start time, reasons and request log (the last two only
    // written while the event mask subscribes to them): a playing session
    // that reports and traces nothing lets them go whole. Under the
    // session's m_textMutex.
    struct Texts {
        std::string startText;
        std::string errorText; // bracketed reasons
        std::string cmdStatText;
    };
    TOnDemand<Texts> texts;
    bool requestInfoReported = false;
    bool exitReported = false;
};

// What the source's events leave for later: the user's error text of the
// offline notice, and the last encryption and decryption failure notices
// (each one is sent once). Most sessions never get any.
struct SourceNoticeTexts {
    std::string userError;
    std::string lastEncrypt;
    std::string lastDecrypt;
};

// The value of the first of a request's kept header fields whose name
// contains `part`; false when none does.
FLUMEN_INTERNAL bool findHeader(const RtspHeaderFields& fields, const char* part, std::string& value);
// Lets go of what only setting the stream up needed: the request fields,
// bodies and reply records of OPTIONS, DESCRIBE, ANNOUNCE, SETUP and PLAY.
FLUMEN_INTERNAL void dropStartupRecords(RtspInfo& info);
// Lets go of a parameter request's records once its reply is out (a viewer
// sends one as a keep-alive every few seconds); the reply's header edits stay.
FLUMEN_INTERNAL void dropParameterRecords(RtspInfo& info);

// The common part of every RTSP server session: one object per client
// connection. It reads requests in order through its state machine,
// authenticates and dispatches them to the method handlers, and owns the
// media session of the stream. Concrete sessions add the connection and its
// media transports.
//
// Threads: requests and replies run on the connection's reactor thread;
// media-session events come from engine and source threads (guarded by the
// session mutex); the manager reads the state record from its own threads.
// Life: made by a manager, ended by on_session_exit (once), deleted by the
// manager after collect - never inside one of its own callbacks.
class FLUMEN_INTERNAL CSvrSessionBase : public CRtspSvrSession_IF, public Corsa::IMediaEventObserver {
public:
    // Which multicast settings table get_multicast_cfginfo reads.
    enum MulticastTable : int { multicastTableRtp = 0, multicastTablePrivate = 1 };

    CSvrSessionBase();
    ~CSvrSessionBase() override;
    CSvrSessionBase(const CSvrSessionBase&) = delete;
    CSvrSessionBase& operator=(const CSvrSessionBase&) = delete;

    // ---- virtual slots in order
    int dealRequest(uint32_t cseq, uint32_t status, int method, const char* request) override; // 1
    void sendResponse(uint32_t cseq, int method, uint32_t status, uint32_t exitCode) override; // 2
    virtual int updateAlgorithm();                                                           // 3
    virtual int send_cmd(const char* text);                                                  // 4
    virtual void destroy_session(bool keepSocket);                                           // 5
    virtual int update_transport(int mediaIndex);                                            // 6
    virtual void on_session_exit(uint32_t exitCode);                                         // 7
    virtual int update_multicast_transport(int mediaIndex, const MulticastAddrInfo& addr);   // 8
    virtual void create_auth_module(const char* request);                                    // 9
    virtual void set_buffer_mode(uint32_t mode);                                             // 10
    virtual void set_multicast_addr(uint32_t mediaIndex, const MulticastAddrInfo& addr);     // 11
    struct SessionKeyInfo {
        int32_t channel = -1;
        int32_t subtype = -1;
        void* session = nullptr;
    };
    virtual int get_SessionKeyInfo(SessionKeyInfo& info);                                    // 12
    virtual int get_SessionVrqConfig(uint8_t& enabled);                                      // 13
    virtual int handle_transportStrategy();                                                  // 14
    struct SessionEncodeConfig {
        uint8_t flag = 0;
        uint32_t value1 = 0;
        uint32_t value2 = 0;
        bool operator==(const SessionEncodeConfig&) const = default;
    };
    virtual int get_SessionEncodeConfig(SessionEncodeConfig& config);                        // 15
    virtual int create_media_adapter();                                                      // 16
    virtual int create_media_transport();                                                    // 17
    virtual int SendDiagnoseInfoToVrq();                                                     // 18
    // Bytes of the diagnosis record a transport channel takes.
    static constexpr size_t diagnoseInfoBytes = 44;
    // Why the source ended the stream: picks the offline notice sent at the end.
    enum EndReason : int {
        endEncodeChanged = 0,
        endFileOver = 1,
        endInternalError = 2,
        endLiveOver = 3,
        endNone = 4,
    };
    // What the manager calls (CRtspSvrSession gives them their meaning).
    virtual int on_manager_event(int notice); // a SessionCalls::ManagerNotice
    virtual int on_config_change(int id);
    virtual int updateEncodeConfig();

    // ---- the manager's view
    // One message cut from the connection: -1 ends the session.
    int parse_rtsp(const Corsa::CMediaFrame& message);
    int get_rtspsession_state(int method, uint32_t state, RtspSessionStatus* out);
    int get_rtspsession_streaminfo(const RtspSessionStatus* status, RtspStreamInfo* out);
    int getUser(std::string& user);
    std::string getSessionUri();
    // The same without the log line: the content the URL names, taken under
    // the session's lock (its own thread rewrites it at DESCRIBE).
    std::string urlContentText();
    // The id the host's events and dumps name the session by: the low 32
    // bits of its address, in decimal (written when asked, not held).
    std::string sessionIdText() const;
    // Sessions counted in the connection limit right now.
    static unsigned sessionCount();
    static void setSessionConfig(const RtspSvrSessionConfig& config);
    static RtspSvrSessionConfig getSessionConfig();

    // Appends a bracketed reason to the error text (only when the event
    // mask subscribes to disconnect or start-failure events).
    void appendErrorText(const char* text);
    std::string errorText();
    // The start time the report's start-up record gives (under m_textMutex).
    void setReportStartText(std::string text);
    std::string reportStartText() const;

    // The manager reads these for its statistics.
    Corsa::CMediaSession* m_mediaSession = nullptr;
    bool m_isTalk = false;
    bool m_mediaFlowCounted = true; // traffic counted in the statistics
    SvrUrlInfo m_urlInfo;
    std::atomic<uint64_t> m_lastReportedBytes{0};
    // The manager's count of sessions from this session's peer address that
    // this one is counted in (null: none). Only the manager reads and writes
    // it, under its table's lock; the entry lives while it counts someone.
    std::pair<const std::string, long>* m_addressCount = nullptr;
    // True when no stream was ever started and the last request is more than
    // limitMs old (the manager ends such sessions).
    bool idleWithoutStream(uint64_t nowMs, uint64_t limitMs) const
    {
        const uint64_t last = m_lastRequestMs.load();
        return !m_everPlayed.load() && last != 0 && nowMs > last && nowMs - last > limitMs;
    }

protected:
    // ---- request road helpers
    // parse_rtsp's work, before the parser may go.
    int readMessage(const Corsa::CMediaFrame& message);
    // Changes the process-wide count of counted sessions by delta (+1, -1
    // or 0) under its mutex; the new count.
    static unsigned countSession(int delta);
    void notify_rtsp_msg(const char* request, char*& reply, int method, uint32_t cseq);
    bool addTraceInfoOnError(uint32_t exitCode);
    bool addTraceInfoChunked(std::string& contentType, std::string& body, RtspHeaderFields& fields);
    void suppressFrameProc(int mediaIndex, Corsa::CMediaFrame& frame);
    // Starts the media session's streaming (m_mediaSession set).
    void startMediaStreaming();
    void addCmdStat(const char* text);
    RtspHeaderFields* replyFieldsOf(int method);
    void stateTime(const char* name);
    // The request parser, made when none is held; null when out of memory.
    CRtspRspParser* requestParser();
    // A playing session's parser goes once no request waits or is being
    // answered; called on the connection's thread after each message.
    void releaseIdleParser();
    // Called once the PLAY reply is out: the start-up records go, the
    // User-Agent the statistics report stays.
    void releaseStartupState();
    // The statistics read the User-Agent from the manager's threads, so it
    // is kept apart from the request record the session's thread edits.
    void noteUserAgent();
    std::string userAgentText() const;
    // A playing viewer keeps its SDP as the pooled text its channel's other
    // viewers share; the parsed form comes back when a request needs it.
    void parkSdp();
    Corsa::CSdpParser* sdpParser() const;
    std::string sdpText() const;

    // ---- session end, keep-alive, ports
    // The back-channel sink and the media session with its source go (no
    // source event follows); the most derived destructor calls it first.
    void releaseMediaSession();
    void alive_Timeout();
    bool exit_session(uint32_t exitCode);
    bool sendOffLine(bool withTrace);
    int guess_local_port(Memory::TSharedPtr<Tessel::CSockDgram>& rtpSock, int& rtpPort,
                         Memory::TSharedPtr<Tessel::CSockDgram>& rtcpSock, int& rtcpPort);
    bool isValidMulticastAddress(const char* address);
    void checkMediaFlowLocal();

    // ---- lookups
    int get_multicast_cfginfo(int channel, int subtype, int mediaIndex, int table, std::string ipVersion,
                              MulticastAddrInfo* out);
    void srcTypeProc(int* kind, const char* url, char* realUrl);
    int DiagnostStreaming(int& mediaIndex, Corsa::CMediaFrame& frame);
    void setDiagnoseSwitch(uint8_t on);
    // "IPV6" or "IPV4", as the multicast settings name the family.
    const char* ipVersionText() const { return m_ipv6 ? "IPV6" : "IPV4"; }
    // Takes the peer's address text, port and family.
    void setPeerAddress(const Tessel::CSockAddrStorage& remote);
    // The peer's address as text ("" before init).
    std::string peerAddressText() const;
    uint16_t peerPort() const;

    // ---- begin HANDLERS block
    int deal_describe_request();
    int deal_announce_request();
    int deal_setup_request();
    int deal_play_request();
    int deal_record_request();
    int deal_pause_request();
    int deal_teardown_request();
    int deal_setparameter_request();
    int deal_getparameter_request();
    int deal_unknown_request();
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;
    // The talk sink's SDP callback: its record becomes one of our SDP events.
    int onTalkSdpEvent(int type, const Corsa::TransformatParameter* param);
    // Sends a changed SDP to the client in an ANNOUNCE: 0 / -1.
    int notifySdpChange(const std::string& sdp);
    bool isAssistStream(uint8_t subtype);
    // 0 supported, 1 unsupported, 2 encryption required but missing.
    int checkTansportSupport(int transType, int packetType, Corsa::CSdpParser* sdp);
    // Frames of the back channel or the pushed stream for the sink, and the sink's events.
    void streamSinkFrameProc(int mediaIndex, Corsa::CMediaFrame& frame);
    int streamSinkEventProc(int type, const Corsa::TransformatParameter* param);

    // A failed request: the reason into the error text, the reply (when the
    // oldest pending request has that method), the end of the session; -1.
    int failRequest(uint32_t cseq, int method, uint32_t status, uint32_t exitCode, const char* reason);
    // Ends the session because of a stream event with that cause; -1.
    int endOnStreamEvent(uint32_t exitCode);
    int onSdpReady(const Corsa::TransformatParameterEx* param);
    int onSdpInitFailed(const Corsa::TransformatParameterEx* param);
    int onSourceInternalError(const Corsa::TransformatParameterEx* param);
    int onSdpChanged(int type, const Corsa::TransformatParameterEx* param);
    // The user's error text of the offline notice: set on the source's
    // thread, read at the session's end (under m_textMutex).
    std::string sourceUserError() const;
    void setSourceUserError(std::string text);
    // The SDP change number last accepted (under m_sessionMutex); accepting
    // one already held is false.
    uint32_t acceptedSdpChange();
    bool acceptSdpChange(uint32_t number);
    int onEncryptChanged();
    // The reply SDP from the source's: attributes, media removed, multicast
    // connections, back channel. 0 go on, 1 answered already, -1 no reply.
    int editDescribeSdp(bool nonPrivate, std::string& keptSourceSdp);
    int createTalkSink();
    // The sink takes the pushed media (every media when it names none) / the back channel.
    int attachSinkTracks();
    int attachTalkSink();
    void addPacketizationAttributes(Corsa::CSdpParser& sdp) const;
    int setupInterleavedOrTcp(RtspSetupInfo& request, RtspSetupReply& reply, int trackId);
    int setupUdp(RtspSetupInfo& request, RtspSetupReply& reply, int trackId);
    int setupMulticast(RtspSetupInfo& request, RtspSetupReply& reply, int trackId);
    int startSessionAliveTimer(int packetForm);
    // A destination of a SETUP must be the peer itself: media never goes to
    // a third host on a client's word.
    bool isPeerDestination(const char* destination) const;
    // The DESCRIBE answer holds one media for all the source's tracks (TS
    // or PS over RTP), without a control URL.
    bool describedAsMixedStream() const;
    // The SDP media index whose control URL occurs in url, -1 when none.
    int mediaIndexOfUrl(const std::string& url) const;
    // A whole SDP for the log, through the log redaction (its key lines masked).
    static std::string sdpForLog(const std::string& sdp);

    bool m_sdpHandled = false;      // the SDP-ready event is acted on once
    bool m_firstFrameReported = false;
    uint32_t m_sdpChangeNumber = 0; // the change number last accepted; under m_sessionMutex
    int m_encryptKind = FrameEncryptType::plain; // custom when the source marks "custom" encryption
    uint32_t m_setupCSeq = 0;       // the SETUP being handled (also when parked)
    TOnDemand<SourceNoticeTexts> m_sourceNotices; // made and read under m_textMutex
    // ---- end HANDLERS block

    // ---- begin AUX block
    // 1: the request may be handled; -1: it was answered or refused.
    int process_authority(uint32_t cseq, int method, const char* request, RtspInfo* info);
    // Channel, URL type and request hint handed to the module (the channel
    // check of create_auth_module, and again when a later DESCRIBE or
    // ANNOUNCE names another stream).
    void aimAuthModule(const char* request);
    // The authorisation covers the URL of this request / now covers it.
    bool isAuthorisedUrl(const char* request) const;
    void noteAuthorisedUrl(const char* request);
    int parse_url(const char* url);
    // The text that makes this session's live source its own ("&session="
    // in the URL content): the same for the session's life, unique in the
    // process.
    std::string ownSourceToken();
    int parse_push_url(const char* url);
    void setTracerUrlInfo(const char* request);
    // The "rtsp://" or "rtsps://" URL of the request line ("" when none).
    static std::string requestUrlOf(const char* request);
    // frameInfo: the frame information of event 4.
    int notify_session_event(int event, int value, const void* frameInfo = nullptr);
    void notifyMediaFlow(int last);
    void configureFlowCalc(int urlType);
    int sendParameterCmd(int method, const std::string& body, const RtspHeaderFields& extraHeaders = {});
    int initSrtpSdpInfo(Corsa::CSdpParser& sdp);
    // The stream key for the client's public key, Base64 into out (at least
    // 1024 bytes); -1 on failure (the GET_PARAMETER may have been answered).
    int getEncVk(char* out, size_t outLength);
    // The video key in Base64 into out, the key wiped: the encoded length,
    // or -(encoded length + 1) when it cannot be carried (empty, or
    // maxEncodedVideoKey or more, or longer than out).
    static constexpr int maxEncodedVideoKey = 1024;
    int encodeVideoKey(SecurityUnit::VkKeyInfo& key, char* out, size_t outLength);
    int putTalkFrame(int channel, Corsa::CMediaFrame& frame);
    // Configures every video media and the first audio media of the session
    // SDP with request (its track replaced by the media index); first gets
    // the response of the first media configured. -1 on a failure.
    int configMixMedia(const Corsa::MediaConfigInfoRequest& request, Corsa::MediaConfigInfoResponse& first);
    void appendTrace(const char* text) { appendErrorText(text); }
    // "addr:port", "[addr]:port" for IPv6; "" without a peer.
    std::string peerEndpointText() const;

    uint32_t m_authState = 0;        // 2 credentials seen, 4 authorised, 8 refused or challenged
    bool m_noVoiceRight = false;     // authorised without the channel's voice right: no back channel
    bool m_remoteClient = false;
    bool m_flowCalc = false;
    bool m_authorisedUrlKnown = false; // false: every stream choice is checked again
    // The SHA-256 of the authorised request's URL: a later DESCRIBE or
    // ANNOUNCE is compared with it (32 bytes held for hours, not a URL).
    std::array<uint8_t, 32> m_authorisedUrlDigest{};
    Component::TComPtr<Component::IUnknown> m_vkExchange; // SecurityUnit::IVkExchange
    // ---- end AUX block

    // ---- members of the session
    IStreamSink* m_streamSink = nullptr;
    bool m_isPush = false;
    int m_packetType = Corsa::formUnset;
    Fundus::CRecursiveMutex m_sessionMutex;
    SvrMediaTracks m_mediaTracks;
    // The peer as its address text (as Tessel writes it; "" before init),
    // its port and, in m_ipv6, its family: all a session reads of it.
    std::string m_clientAddrText;
    Memory::TSharedPtr<Tessel::CSockStream> m_sock;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    // Of the manager's option record a session reads the origin only; the
    // second socket that may come with it is held as before, for the
    // session's life.
    int32_t m_sessionOrigin = Corsa::SessionOrigin::notGiven;
    Memory::TSharedPtr<Tessel::CSock> m_sessionSocket;
    void takeSessionOption(const Corsa::AddSessionOption& option)
    {
        m_sessionOrigin = option.originKind;
        m_sessionSocket = option.socket;
    }
    int m_traceLevel = CRtspUrlParser::traceNone;
    int m_keepAliveSeconds = 0;
    // Made when a request arrives (requestParser); a playing session lets it
    // go once every request is answered, as a viewer sends one a minute.
    CRtspRspParser* m_rspParser = nullptr;
    mutable Corsa::CSdpParser* m_sdpParser = nullptr; // through sdpParser() once a PLAY was answered
    RtspInfo* m_rtspInfo = nullptr;
    CServerStateMachine* m_stateMachine = nullptr;
    // Made at the first check, and only when the type checks something: a
    // server of type "none" holds no module for each of its viewers.
    IAuthModule* m_authModule = nullptr;
    uint32_t m_authType = Corsa::authTypeUnset;
    // The check chose a type whose module would check nothing, so none is held.
    bool openAccess() const;
    SendStrategyState m_sendStrategy;
    std::atomic<uint64_t> m_lastRequestMs{0};
    CSessionAliveTimer* m_aliveTimer = nullptr;
    uint32_t m_keepAliveMethod = rtspGetParameter;
    uint32_t m_serverCSeq = 0;
    std::atomic<uint8_t> m_aliveRefresh{1};
    // Set once the session has started a stream (PLAY or RECORD answered):
    // from then on only the keep-alive time-out ends a quiet session.
    std::atomic<bool> m_everPlayed{false};
    bool m_counted = false;
    bool m_streamInfoEnabled = false;
    bool m_playStarted = false;
    bool m_scaleKeyFramesOnly = true; // the parser's setting, for each one made
    bool m_ipv6 = false;              // the peer's address family
    Component::TComPtr<IRtspSessionObserver> m_rtspObserver;
    Component::TComPtr<ISvrKeyExchange> m_keyExchange;
    bool m_privateStream = false;
    bool m_protocolStyleQmR = false;
    bool m_extraErrorSupported = false;
    bool m_diagnoseEnabled = false;
    bool m_frameSuppress = false;
    SessionReportInfo m_report;
    SessionEventSettings m_sessionEvent;
    std::string m_localAddressText;
    // Made by the first SETUP that asks for a separate TCP connection (few
    // do); written under m_tcpMediaMutex, which also orders the transport
    // kind's choice against the connection's arrival.
    TOnDemand<TcpMediaLink> m_tcpMedia;
    Fundus::CMutex m_tcpMediaMutex;
    int m_protocolKind = 0;
    CSessionTracer* m_tracer = nullptr;
    bool m_sourceReady = false;
    bool m_setupPending = false;
    bool m_playing = false;
    bool m_started = false;
    bool m_flowSubscribed = false;
    bool m_aliveTimerStarted = false;
    bool m_gbCascade = false;
    bool m_onvifPlayback = false;
    bool m_encodeChangeDisconnect = false;
    int m_encryptRequired = 0;
    Memory::TSharedPtr<Corsa::IMediaAdapter> m_mediaAdapter;
    std::string m_tcpPeerAddress;
    SessionEncodeConfig m_encodeConfig;
    int m_algorithmSelector = 0;
    int m_endReason = endNone;
    std::string m_userAgent; // the DESCRIBE's; under m_textMutex
    // Parked SDP (m_sdpParser then null); both under m_textMutex while
    // one of them changes: the source's thread reads the text on a change.
    mutable std::shared_ptr<const std::string> m_parkedSdp;
    // A changed SDP from the source's thread while the session holds the
    // parsed form: the session's own thread reads that parser unlocked, so
    // the new text waits here (under m_textMutex) and goes into the
    // parser at the session's next sdpParser().
    mutable std::shared_ptr<const std::string> m_pendingSdp;
    // The SDP texts, the User-Agent, the error text and the exit state of
    // a concrete session: short copies and flag changes under one lock,
    // none of which takes another lock or calls out (fewer mutexes a viewer
    // holds for hours).
    mutable Fundus::CMutex m_textMutex;
    uint16_t m_stampCounter = 0;
    uint16_t m_clientPort = 0;
    uint64_t m_ownSourceToken = 0; // made by the first ownSourceToken()
};

} // namespace Ostrel::Flumen
