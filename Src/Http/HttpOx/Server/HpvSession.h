#pragma once
// One connection of the private HTTP streaming server: it reads the
// client's requests off the connection, authenticates, maps the URL, makes
// the media session on the first PLAY, answers with the SDP once the source
// has it, and then carries the media in the connection ('$' frames) or over
// UDP, with play control, keep-alive and in-band notices.
//
// Threads: requests and channel exceptions arrive on the connection's
// reactor thread; source and media events on the media session's threads;
// keep-alive ticks on the shared one-second timer. Work that must run on
// the reactor is posted to the session's own handler (messages below).
// Life: new'd by the owner, init'ed once, ended once by on_session_exit,
// handed back with collect, then destroy()ed by the owner (no lock of the
// owner's held: destroy waits for the media events running into it); the
// reactor's handle_close deletes it.

#include "Http/HttpOx/Server/HpvConfig.h"
#include "Http/HttpOx/Server/HpvSessionManager.h"
#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/HttpOx/Server/MediaSessionCompt.h"

#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/MediaRequests.h"
#include "Corsa/RtspServiceTypes.h"
#include "Corsa/Session/CallbackGate.h"
#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Mutex.h"
#include "Component/ComPtr.h"
#include "Flumen/HttpOxHostInterfaces.h"
#include "Flumen/IMessageModifier.h"
#include "Flumen/ISessionState.h"
#include "Stream/IStreamInfo.h"
#include "Http/Protocol/HttpUrlInfo.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Corsa {
class CMediaSession;
class CSdpParser;
class CTransportChannelIndepent;
class CTransportChannelInterleave;
class IStreamSeparator;
} // namespace Corsa

namespace Tessel {
class CSock;
class CSockDgram;
} // namespace Tessel

namespace Ostrel::Flumen {

class CHttpHelper;
class CHttpMsgParser;
class CSessionAliveTimer;
class CSessionTracer;
class IAuthModule;
class IStreamSink;

// Messages the session posts to its own handler.
namespace HpvSessionMessage {
inline constexpr unsigned startStreaming = 4096;
inline constexpr unsigned switchMedia = 4097;
} // namespace HpvSessionMessage

// Commands of the "method" URL key beyond the wire's own.
namespace HpvMethod {
inline constexpr int play = HttpOxWire::Method::play;
inline constexpr int pause = HttpOxWire::Method::pause;
inline constexpr int keepAlive = HttpOxWire::Method::keepAlive;
inline constexpr int stop = HttpOxWire::Method::stop;
inline constexpr int announce = HttpOxWire::Method::announce;
} // namespace HpvMethod

// The high 16 bits of a session's exit code.
namespace HpvExitCause {
inline constexpr uint32_t none = 0;
inline constexpr uint32_t stop = HttpOxWire::ExitCause::stop;
inline constexpr uint32_t remoteClose = 0x2;
inline constexpr uint32_t sendError = 0x3;
inline constexpr uint32_t sendTimeout = 0x4;
inline constexpr uint32_t keepAliveTimeout = HttpOxWire::ExitCause::keepAliveTimeout;
inline constexpr uint32_t separatorFailed = HttpOxWire::ExitCause::separatorFailed;
inline constexpr uint32_t badRequest = HttpOxWire::ExitCause::badRequest;
inline constexpr uint32_t sdpFailed = HttpOxWire::ExitCause::sdpFailed;
inline constexpr uint32_t playFailed = HttpOxWire::ExitCause::playFailed;
inline constexpr uint32_t disableFailed = 103;
inline constexpr uint32_t sourceException = 104;
inline constexpr uint32_t sinkRefused = 105;
inline constexpr uint32_t badTransport = HttpOxWire::ExitCause::badTransport;
inline constexpr uint32_t keyChanged = 153;
inline constexpr uint32_t preempted = HttpOxWire::ExitCause::preempted;
} // namespace HpvExitCause

// Results of process_authority.
namespace HpvAuthResult {
inline constexpr int pass = 0;
inline constexpr int challenge = 1;
inline constexpr int internal = 2;
inline constexpr int notReady = 3;
inline constexpr int noRight = 4;
inline constexpr int blocked = 5;
} // namespace HpvAuthResult

// m_state: a session runs, has asked the manager to end it, or has ended.
namespace HpvSessionState {
inline constexpr int running = 0;
inline constexpr int closing = 1;
inline constexpr int ended = 2;
} // namespace HpvSessionState

// m_traceLevel, from "TraceLevel" or the URL's trace key.
namespace HpvTraceLevel {
inline constexpr int off = 0;
inline constexpr int normal = 1;
inline constexpr int debug = 2;
} // namespace HpvTraceLevel

// HttpUrlInfo::streamStrategy and adaptStreamInfo values the session acts on.
namespace HpvStreamStrategy {
inline constexpr int streamSwitch = 2;   // a PLAY that switches to another stream
inline constexpr int adaptive = 1;       // adaptStreamInfo: the client adapts its stream
inline constexpr uint32_t adaptTypeOn = 1; // StreamControlStrategy::adapttype
} // namespace HpvStreamStrategy

// Negative results of config_media and deal_media beyond -1.
namespace HpvMediaResult {
inline constexpr int failed = -1;
inline constexpr int sinkRefused = -2; // config_media: the host's sink would not take the stream
inline constexpr int talkBusy = -2;    // deal_media: the talk line is in use
} // namespace HpvMediaResult

// What a talk or push sink answers in getErrorCode after a refused frame.
namespace HpvSinkError {
inline constexpr int dropFrame = 0;
inline constexpr int storeFailed = 1;
inline constexpr int busy = 3;
} // namespace HpvSinkError

// The track ids of a video talk's back channel and the sink's media indexes.
namespace HpvTrackId {
inline constexpr int video = 0;
inline constexpr int talkAudio = SdpTrack::talkAudio;
inline constexpr int talkVideo = SdpTrack::talkVideo;
} // namespace HpvTrackId

// m_range_info.rangeType.
namespace HpvRangeType {
inline constexpr int npt = 0;
inline constexpr int none = 255;
} // namespace HpvRangeType

// The first word of a '#' envelope's settings: the only kind served.
namespace HpvEnvelopeType {
inline constexpr uint32_t rtsv = 1;
} // namespace HpvEnvelopeType

// Bits of m_authState.
namespace HpvAuthState {
inline constexpr int digestAfterWsse = 2;
inline constexpr int passed = 4;
inline constexpr int failed = 8;
} // namespace HpvAuthState

// Bits of HttpUrlInfo::trackIdFlags the session acts on (one bit per
// track id; the talk tracks of a video talk are 6 and 7).
namespace HpvTrack {
inline constexpr unsigned video = 1;
inline constexpr unsigned audio = 2;
inline constexpr unsigned talkAudio = 64;
inline constexpr unsigned talkVideo = 128;
inline constexpr unsigned flagLimit = 256; // flags at or above are not track flags
} // namespace HpvTrack

// What the session tells its tracer and the media session's report options.
namespace HpvTrace {
inline constexpr uint32_t exitCodePreset = 0x10000;
inline constexpr const char* crossFileOn = "crossfile=true";
// Option 9 (Corsa::ReportConfig): the kind of the record.
inline constexpr uint32_t lostReportTrace = 1;
inline constexpr uint32_t lostReportStats = 2;
inline constexpr uint32_t tracePeriodMs = 60000;
// Option 9's flags while tracing a talk.
inline constexpr uint32_t lostFlagTalkAudio = 32;
inline constexpr uint32_t lostFlagTalkVideo = 128;
// Option 10's first word: which first frames the start report waits for.
inline constexpr uint32_t startVideo = 1;
inline constexpr uint32_t startVideoSentAndReceived = 3;
inline constexpr uint32_t startTalk = 64;
} // namespace HpvTrace

// Bits of m_streamKind (a video talk is live and talk).
namespace HpvStreamKind {
inline constexpr int live = 1;
inline constexpr int playback = 2;
inline constexpr int talk = 4;
} // namespace HpvStreamKind

// The sending policy the session gives its strategies beyond the configured one.
namespace HpvSendPolicy {
inline constexpr uint32_t downloadOption = 5;
inline constexpr uint32_t downloadDataLength = 24576;
inline constexpr uint32_t shapedMaxDelayMs = 30;
} // namespace HpvSendPolicy

// m_stream_mode.
namespace HpvStreamMode {
inline constexpr int pull = 0;
inline constexpr int push = 1;
inline constexpr int talk = 2;
} // namespace HpvStreamMode

class FLUMEN_INTERNAL CHttpOxSession : public Corsa::IMediaEventObserver,
                                       public Tessel::CNetHandler,
                                       public IHttpOxManagedSession {
public:
    explicit CHttpOxSession(IHttpOxSessionManager* manager);
    ~CHttpOxSession() override;

    // Media events (SDP reply, notices).
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;

    // The connection, the settings, the bytes already read (may be none)
    // and the hand-over options: 0 runs; -1 failed (already ending).
    int init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config, const char* data, int len,
             const AddOxSessionOption* option) override;
    // One whole text message out on the connection: the channel's result, or -1.
    virtual int send_cmd(const Corsa::CMediaFrame& frame);
    virtual int switch_stream_separator();
    virtual int parser_url(const std::string& url, const std::string& request);

    // The manager's side.
    void on_session_exit(unsigned int exitCode) override;
    void destroy() override;
    int getState() override;
    void dumpInfo(bool toStdout) override;
    // The manager stops one stream kind (0 live, 2 talk).
    bool NotityPeerStop(int type) override;
    std::string sessionId() override { return m_sessionId; }
    uint32_t streamKind() override { return static_cast<uint32_t>(m_streamKind); }
    std::string sourceId() override;
    bool mediaStatistic(int& streamType, uint64_t& totalBytes) override;
    uint64_t& statBytes() override { return m_statBytes; }
    bool requestSeen() override { return m_requestSeen.load(); }
    bool admitted() override { return m_slotTaken.load(); }
    uint32_t exitCode() const { return m_exitCode.load(); }
    void keepAliveTimeout();

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int type, long param) override;

private:
    // The media events' handling (HpvSessionSdp.cpp), inside m_eventGate.
    int sdpEvent(int type, const Corsa::TransformatParameterEx* param);
    int otherEvent(int type, const Corsa::EventParameter* param);

    // Lifecycle (HpvSession.cpp).
    int initBase(const Memory::TSharedPtr<Tessel::CSock>& sock, const HttpOxSvrConfig& config,
                 const AddOxSessionOption* option);
    void on_exception(int code);
    void destroy_session(uint32_t exitCode);
    void appendErrInfo(const char* text);
    bool giveSeparator(Corsa::IStreamSeparator* separator);
    // The host's capability document: URL style, private stream, summary.
    void readCapabilities();

    // Request dispatch (HpvSessionDispatch.cpp).
    void on_request(const Corsa::CMediaFrame& frame);
    int dealRequest(std::string& request, CHttpHelper& reply, bool& closeOnError);
    bool checklimit(CHttpHelper& reply);
    int create_media(const std::string& request);
    bool checkTansport(int sockType, Corsa::CSdpParser* sdp);
    void answerRequest(int status, CHttpHelper& reply, bool closeOnError);

    // Authentication, media configuration and play (HpvSessionAuth.cpp).
    int process_authority(const std::string& request, CHttpHelper& reply);
    void create_auth_module(int type);
    int putChallenges(CHttpHelper& reply);
    int config_media();
    int play_media(const Corsa::MediaPlayInfoRequest& range, Corsa::MediaPlayInfoRequest& played, int mediaIndex);
    int deal_media(int operation, unsigned trackFlags, bool flag);
    int notifySdpChange(const std::string& sdp);
    int onSinkSdpEvent(int kind, const Corsa::TransformatParameter* record);
    void onBackChannelStream(int mediaIndex, Corsa::CMediaFrame& frame);
    int getMsgBody(const std::string& message, std::string& body);
    // The host's vetting (kind 0) or end notice (kind 1): its verdict, or
    // the preset when it is not asked.
    int notify_httpox_msg(const std::string& request, int method, int kind, bool abnormal);

    // SDP event and replies (HpvSessionSdp.cpp).
    int replyFirstRequest(const Corsa::TransformatParameterEx* param, CHttpHelper& reply);
    int failEvent(int event, uint32_t cause, int status, CHttpHelper& reply);
    void removeMediaByTrack(int first, int last);
    void removeDisabledMedia();
    void addPacketizationAttributes();
    bool contentTypeOf(std::string& type) const;

public:
    int send_response(int status, CHttpHelper& reply, uint32_t exitCode);
    // A web page's preflight (OPTIONS): answered at once, no login, no stream.
    void answerPreflight(const std::string& request);
    void setCorsLines(std::string lines);
    // The session-state reports in a reply: the start failure in an error
    // reply that ends the session, the start and frame reports in a
    // KEEPALIVE reply.
    void appendExitTraceInfo(CHttpHelper& reply, uint32_t exitCode);
    void appendKeepAliveTraceInfo(CHttpHelper& reply);
    int send_request(CHttpHelper& message);
    int sendNotice(const std::string& text);

private:
    // Play control (HpvSessionControl.cpp).
    int parserHttpheader(const std::string& request, CHttpHelper& reply, CHttpMsgParser& parser);
    void parserRange(const std::string& range, Corsa::MediaPlayInfoRequest& info);
    void takeTraceSwitches(CHttpMsgParser& parser);
    int switch_media();
    int deal_play(CHttpHelper& reply);
    int deal_pause();
    int deal_stop();
    int deal_announce(CHttpMsgParser& parser);

public:
    // The start-up cost of a pushing client, turned into a trace record for
    // the stream sink (the request's body, or an empty parser).
    void dealTraceInfo(CHttpMsgParser& parser);

private:
    // The tracer's stream code of the current request (SessionTraceInfo
    // media kinds; -1 when a video talk names neither part).
    int tracerStreamCode() const;
    // The "crossfile" key of a request URL (under m_urlMutex).
    void takeCrossFileKey(const std::string& url);
    // Media-session option 9 or 10 with a report record, when there is a
    // media session.
    void setReportOption(int option, uint32_t first, uint32_t period, uint32_t third);
    // Options 2 and 10 of a new media session: what the session-state
    // reporter is to be told of lost frames, delays and the first frames.
    void setFrameEventOptions(CMediaSessionCompt& media);
    // The tracer's part of a video talk request, from its track flags.
    void tracerTalkReply();
    // A "[cmdstat: ...]" line into the error trail, when it is collected.
    void noteCommand(const char* line);
    static constexpr size_t maxCmdStat = 2048;

    // Transports and stream events (HpvSessionTransport.cpp).
    int setMediaTransport();
    // The media procedure of talk and push in RTP packing on the connection:
    // the client's packets come with their '$' heads.
    int dropInterleaveHead(int& channel, Corsa::CMediaFrame& packet);
    int setUdpTransport();
    int setMulticastTrans();
    // The session's group in the private-frame multicast table: 0 or -1.
    int getMulticastAddr(const CMulticastConfig& config, MulticastAddrInfo& out);
    // The multicast table changed: a session whose group moved ends.
    void multicastConfigProc(CMulticastConfig& config);
    int handleTransportStrategy();
    void frameProc(int mediaIndex, Corsa::CMediaFrame& frame);
    void idleFrameProc(int mediaIndex, Corsa::CMediaFrame& frame);
    int stop();
    // The session-state report of a play request.
    void dealPlay();
    // The host's list of streams: add (true) or remove this session's stream.
    void notifyStreamInfo(bool add);
    // The flow since the last report to the host's observer.
    void reportFlowInfo(bool final);
    // The exit report, once; true when it went out.
    bool reportExit(uint32_t exitCode);

    Corsa::CTransportChannelInterleave* m_transport = nullptr;
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_udpTransport;
    Memory::TSharedPtr<Tessel::CSockDgram> m_udpSock;
    Component::TComPtr<CMediaSessionCompt> m_mediaSession;
    // Media events running into the session on their source's thread;
    // destroy closes it and waits for them.
    Corsa::Detail::CCallbackGate m_eventGate;
    Fundus::CMutex m_mediaMutex;
    bool m_mediaStopped = false;
    Fundus::CRecursiveMutex m_separatorMutex;
    bool m_separatorSwitched = false;
    Corsa::IStreamSeparator* m_separator = nullptr;
    IStreamSink* m_stream_sink = nullptr;
    bool m_sinkInited = false;
    IHttpOxSessionManager* m_manager = nullptr;
    int m_traceLevel = 0;
    int m_traceUploadLevel = HpvTraceLevel::off;
    HttpUrlInfo m_urlInfo;
    Fundus::CMutex m_urlMutex;
    bool m_audioRight = true;
    Fundus::CMutex m_stateMutex;
    int m_state = 0;
    std::atomic<uint32_t> m_exitCode{0};
    IAuthModule* m_authModule = nullptr;
    int m_authState = 0;
    int m_authType = Corsa::authTypeUnset;
    HttpOxSvrConfig m_config;
    // Of the request being answered: set on the reactor's thread, read by
    // replies sent from the media session's events too.
    Fundus::CMutex m_corsMutex;
    std::string m_corsLines;
    AddOxSessionOption m_addOption;
    Corsa::CSdpParser* m_sdpParser = nullptr;
    bool m_usePrivateMethod = false;
    bool m_acceptSdpStandard = true;
    std::string m_peerIp;
    int m_peerPort = 0;
    std::string m_sessionId;
    std::string m_ipType = "IPV4";
    Corsa::MediaPlayInfoRequest m_range_info;
    CSessionAliveTimer* m_aliveTimer = nullptr;
    std::atomic<bool> m_aliveArmed{false};
    std::atomic<uint64_t> m_lastActiveMs{0};
    std::atomic<bool> m_requestSeen{false};
    int m_timeout_secs = 60;
    bool m_isP2P = false;
    bool m_limitChecked = false;
    // A session place is held (taken once the first request passed the login).
    std::atomic<bool> m_slotTaken{false};
    bool m_p2pCounted = false;
    int m_stream_mode = HpvStreamMode::pull;
    std::string m_msgBody;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    bool m_strategyHandled = false;
    std::string m_errInfo;
    Fundus::CMutex m_infoMutex;
    std::string m_cmdStat;
    bool m_firstFrameReported = false;
    bool m_talkFirstFrameReported = false;
    uint64_t m_firstIFrameMs = 0;
    std::string m_encryptFailInfo;
    std::string m_decryptFailInfo;
    uint64_t m_sinkNoticeMs = 0;
    std::atomic<bool> m_switchPending{false};
    uint64_t m_switchBasePts = 0;
    int m_streamKind = 0;
    int m_urlMode = 0;
    uint64_t m_statBytes = 0;
    Component::TComPtr<ISessionState> m_sessionState;
    Component::TComPtr<IHttpOxSessionObserver> m_sessionObserver;
    bool m_hasStreamInfo = false;
    Stream::RtspStreamInfo m_streamInfo{};
    bool m_streamInfoAdded = false;
    bool m_flowSubscribed = false;
    uint64_t m_lastFlowBytes = 0;
    std::string m_flowUrl;
    // Decrypts '#' requests and encrypts what the session writes, when the
    // hand-over asked for the envelope.
    Component::TComPtr<IMessageModifier> m_msgModifier;
    uint64_t m_initStartMs = 0;
    std::string m_initStartTime;
    bool m_initReported = false;
    bool m_exitStatReported = false;
    MulticastAddrInfo m_multicastAddr;
    CHttpOxConfig::MulticastNoticeProc m_multicastNotice;
    bool m_multicastAttached = false;
    bool m_privateStream = false;
    bool m_styleQmr = false;
    bool m_isMts = false;
    std::string m_summary;
    Component::TComPtr<IMessageNotifier> m_messageNotifier;
    std::string m_userCode;
    CSessionTracer* m_tracer = nullptr;
    bool m_tracerReplied = false;
    // Push start and push request times of the hand-over (ms), for the
    // start-up cost report; guarded with the cost record by m_infoMutex.
    uint64_t m_pushStartMs = 0;
    uint64_t m_pushReqMs = 0;
    bool m_traceJsonSet = false;
    Json::Value m_traceJson;
    // Media-flow counting of this stream kind is on: the manager keeps the
    // session's last figures when it ends.
    bool m_statEnabled = false;
    // The first session of a data source passes the source's trace text on
    // to a client that asked for it ("TraceUploadLevel"); under m_infoMutex.
    bool m_uploadTraceEnabled = false;
    std::string m_uploadTraceText;
    bool m_requestInfoSet = false;
    // A playback that goes on across recordings (texts under m_urlMutex).
    Corsa::CrossFileInfo m_crossFile;
};

} // namespace Ostrel::Flumen
