#pragma once

#include "Flumen/Export.h"
#include "Flumen/IStreamChecker.h"
#include "Flumen/RtspClientSession.h"
#include "Flumen/ISessionState.h"
#include "Flumen/IStreamModifier.h"
#include "Flumen/StreamEncryptConfig.h"

#include "AuthCenter/RtspClientAuthen.h"
#include "Encrypt/KeyExchange/KeyExchangeInterfaces.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/ClientStateMachine.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/RtspSessionIF.h"

#include "Component/ComPtr.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/SockConvert.h"
#include "Corsa/TransformatParameter.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "SecurityUnit/IVkExchange.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Corsa {
struct RtpStatistics;
class CMediaSession;
class CSdpParser;
class CTransportChannelInterleave;
class IMediaAdapter;
class ILiveStreamSource;
} // namespace Corsa

namespace Tessel {
class CSock;
class CSockAddrStorage;
}

namespace Ostrel::Flumen {

class CSessionAliveTimer;
class CSessionTracer;

// A track's request URL from its SDP control attribute and the session's
// base URL (Content-Base, else the request URL): an absolute control as it
// stands, "*" the base itself, a relative one joined to the base.
FLUMEN_INTERNAL std::string resolveControlUrl(const std::string& base, const std::string& control);
// The host of an rtsp://, rtsps:// or http:// URL without user information,
// port or IPv6 brackets (what a server certificate names).
FLUMEN_INTERNAL std::string hostOfRtspUrl(const std::string& url);
class CClientPushStreamSource;
class COnvifTalkStreamSource;

// Host lines added to every request just before the blank line.
using RtspReqExtMsg = Corsa::RtspReqExtMsg;
using RtspReqExtProc = RtspReqExtInfoProc;
using RtspClientDataProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;

// The engine of one RTSP client session: the control connection to one
// server, its requests and answers, the media session that receives the
// media, and the reports to the owner.
//
// Who makes it: create() (or a transport's constructor) for a transport
// number; the exported client class is its only user besides the tests.
// Who ends it: the owner's close (setClosed() then close()); every resource
// it released posts message 1 back, the last one makes it Close(), and the
// transport's handle_close deletes it. Never delete it directly.
//
// Threads: network, timer and media callbacks run on reactor threads; host
// commands (init, play, close, attachDataProc ...) on the host's. The owner
// hears from it only through posted messages (RtspClientMessage); at most
// one MSG_RTSP_FAIL, and nothing after it.
//
// Transports derive from it and act only in the hooks (virtual operations
// after ParseResponse); the engine never decides how media travels.
class FLUMEN_INTERNAL CRtspClientSessionImpl : public CRtspClientSession_IF,
                                               public Corsa::IMediaEventObserver,
                                               public Tessel::CNetHandler {
public:
    // What redirect did with an answer: not a redirect (handle the answer),
    // followed or given up (the answer is done with), or the reset failed.
    enum RedirectVerdict : int { redirectResetFailed = -1, redirectHandled = 0, redirectNotNeeded = 1 };

    using MsgProc = Fundus::TFunction1<void, const char*>;
    using MsgProcEx = Fundus::TFunction3<void, void*, const char*, void*>;
    using RtcpProc = Fundus::TFunction3<void, int, const unsigned char*, int>;

    // 1 interleaved TCP; the other transports come with the exported class.
    // null when the transport is not available or allocation fails.
    static CRtspClientSessionImpl* create(int transport, bool privatePacking);
    // Engines not yet deleted (they end on the reactor after close).
    static int liveSessions();

    // ---- client state machine
    int SendRequest(uint32_t cseq, int method) override;
    // The next CSeq on the wire (requests take it as they leave).
    uint32_t takeWireCseq();
    void setWireCseq(uint32_t next);
    // Host messages sent beside the queue; their answers are the host's.
    void noteUserMessage(uint32_t cseq);
    bool takeUserMessageAnswer(uint32_t cseq);
    void ParseResponse(uint32_t cseq, uint32_t status, int method, const char* reply) override;

    // ---- init variants: 0 / -1. socketType 1 TCP, 3 and 8 TLS (extra: CA file or null), 5 UDT,
    // 9 QUIC, 10 KWRT; a given socket is used as it is (already connected).
    virtual int init(const char* url, long ownerId, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock,
                     void* user, const MsgProcEx& proc, void* extra, bool flag, void* reserved);
    virtual int init(const char* url, long ownerId, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock,
                     void* extra, bool flag, const MsgProc& proc);
    virtual int init(const char* url, long ownerId, void* user, const MsgProcEx& proc, int fd, bool flag,
                     void* reserved);
    virtual int init(const char* url, long ownerId, int fd, bool flag, const MsgProc& proc);

    // ---- transport hooks
    virtual int set_setup_info(int track) { return 0; }
    virtual int on_describe_rsp() { return 0; }
    virtual int on_setup_rsp(uint32_t cseq, int track) { return 0; }
    virtual int on_play_rsp(int rtpChannel, int seq) { return 0; }
    virtual int reserved_op1() { return 0; }
    virtual int close_transport() = 0;
    virtual int stop_media_adapter() { return 0; }
    virtual int on_trans_chn_create() { return 0; }
    virtual void reserved_op2() {}
    virtual int on_media_adpater_create(Corsa::IMediaAdapter* adapter) { return 0; }
    virtual void doSendCommand(const Corsa::CMediaFrame& frame);
    virtual int startTalkStream();

    // ---- media events
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override { return 0; }
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;

    // ---- reactor
    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // ---- host commands
    // What the exported class's close does first: later inits and connect
    // completions leave the session closed.
    void setClosed();
    bool isClosed();
    // TEARDOWN, stops the transport, timers and channel; the object then
    // deletes itself once every resource has reported back.
    int close();
    int play(int track);
    int record(int track);
    int pause();
    int inquirePause();
    int stop(int track);
    int setPlayInfo(const Corsa::RangeInfo& range, double rate, bool scale);
    uint32_t getSsrc(int track);
    Corsa::CSdpParser* getSdpParser() { return m_rtsp_proto_Info.sdp_parser; }
    int setSetupInfo(int track);
    int setSdpInfo(const char* text, int length);
    int getSdpInfo(char* buffer, int& length);
    int attachDataProc(int track, const RtspClientDataProc& proc);
    int detachDataProc(int track);
    int sendGetParameterText(const std::string& text);
    bool setIFrame();
    int sendSetParameterRequest(int id, const void* value, int length);
    int startAliveTimer();
    void setAuthrization(const char* user, const char* password);
    void setMsgProc(const MsgProc& proc) { m_msg_proc = proc; }
    // Receives every RTCP packet (channel, bytes, length); set before init.
    void setRtcpProc(const RtcpProc& proc) { m_rtcp_proc = proc; }
    void setMsgProcEx(void* user, const MsgProcEx& proc);
    void regReqExtInfoCallBack(const RtspReqExtProc& proc) { m_req_ext_proc = proc; }
    int initStreamModifier(int option, const void* record, int length);
    int getErrorNO(uint32_t* code);
    int GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second);
    int getRtpStatInfo(int track, Corsa::RtpStatistics& stats);
    int setRtpStatEx(bool on);
    uint32_t getErrorCode() const { return m_error_code.load(); }

    // ---- settings (the exported class's option table writes them before init)
    struct Settings {
        int alive_method = clientAliveMethodFromServer;     // or rtspOptions, rtspGetParameter
        int alive_interval = rtspAliveIntervalFromServer;   // seconds
        bool limit_alive_interval = true;
        int message_timeout = 10;       // seconds without any sign of life during set-up
        int packet_type = Corsa::formNotGiven; // take the SDP's
        bool backchannel = false;
        int auth_max_retry = 1;
        bool redirect_notice = false;   // leave redirects to the owner
        int max_redirects = 5;
        bool extra_error = false;
        bool setup_extra_media = false;
        uint32_t setup_media_mask = 0;
        bool sdp_callback = false;
        bool tls_no_verify = false;     // explicit opt-out of server certificate checks
        // Answers a Basic-only server only on a TLS connection (off by
        // default, so old devices that only speak Basic keep working).
        bool basic_only_over_tls = false;
        uint32_t eventmask = 0;         // session-state reports wanted
        int recv_buf_size = 0;          // control socket buffers in bytes, 0 = system default
        int send_buf_size = 0;
        int tos = -1;
        bool realtime_recv = false;
        bool flow_enable = false;
        int stream_type = 0;            // a SessionTraceInfo media kind, 0 none
        // Media-session settings handed over when the media session is made.
        uint32_t optimizing_flags = 0;
        bool media_notify = false;
        Fundus::TFunction3<void, int, void*, void*> media_notify_proc; // called under the owner lock
        bool rtp_nonstandard = false;
        uint64_t init_frame_utc = 0;    // UTC of the first frame, 0 = from the stream
        bool utc_by_pts = false;
        uint8_t raw_trans = 0;
        bool discard_frame_if_lost = true;
        uint8_t pack_type_flag = 0;
        bool gb_require = false;
        std::string x_authorization;
        // Further option values, each read where the engine needs it.
        uint8_t statistics_flag = 1;    // per-track statistics of private packings
        uint8_t recv_frame_rate_stat = 1;
        bool channel_info = false;      // SETUP answers tell the channel SSRC and RTP channel
        bool rtp_stat_enable = false;
        int trace_level = 0;            // 1 normal, 2 debug (servers' trace headers)
        bool force_pv_pack = false;
        bool peer_milestone = false;
        int32_t transformat[14] = {1};  // transformat record; its first field keeps the back-channel media option
        bool nack_enable = false;
        int32_t nack_value = 100;
        uint8_t nack_flag = 0;
        uint8_t remote_time[104] = {};  // the media session's time record (remote time option)
        bool remote_time_set = false;
    };
    Settings& settings() { return m_settings; }
    // The session's stream encryption record: PLAY then needs the decrypting
    // media adapter (over TCP only). Before init.
    void setSessionEncrypt(const PWQTEncryptConfig& config);

    int getTransType() const { return trans_type; }
    int getPacketType() const { return packet_type; }

    // ---- push, talk-back and the exported class's queries
    // The session pushes (ANNOUNCE, RECORD) from a push source; before init.
    int setPushMode();
    int initSdp(const Corsa::CMediaFrame& frame, int mediaIndex);
    // A pushed frame (push mode) or a talk-back frame for the back channel.
    int put(Corsa::CMediaFrame& frame, int track);
    int setSdpParser(Corsa::CSdpParser* parser);
    void regTalkInfoCallBack(const RtspTalkInfoProc& proc) { m_talk_info_proc = proc; }
    void setChannelId(int id) { m_talkback_channel_id = id; }
    int getStreamVerifyInfo(StreamVerifyInfo* info);
    // Hands the stored remote time rules to the media session (when it
    // exists); the caller holds m_media_mutex.
    int setOnvifTimeZone();
    // The host's stream checker (once per session); timeout in seconds.
    int createStreamChecker(int timeout);
    // Called by the checker when the stream has been silent too long.
    void streamAlive_timeout(void* unused);
    // With the keep-alive; frames feed it (frameProc), PAUSE / PLAY pause and resume it.
    void startStreamChecker();
    // For a transport's close_transport: a checker that stopped is a resource
    // still to be released (its end arrives as message 1 from getTimerId()).
    void stopStreamChecker();
    bool isStreamCheckerId(long id);
    // The track's request URL: an absolute control as it stands, "*" the
    // session URL, a relative one joined to the session (Content-Base) URL.
    // Empty when the track has no control attribute.
    std::string trackUrl(int track);

protected:
    CRtspClientSessionImpl();
    ~CRtspClientSessionImpl() override;

    // ---- connection (engine core)
    int initCommon(const char* url, long ownerId, int fd, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock,
                   void* extra, bool flag, const char* variantError);
    int init_client_request_internal(const char* url);
    int init_internal(const std::string& url, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock,
                      int fd, void* extra, bool flag);
    int SendFirstCmd();
    // init_internal for the UDT, QUIC and KWRT kinds, whose sockets come
    // from the host's socket converters.
    int init_converted(const std::string& url, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock,
                       void* extra, bool flag);
    // Starts the converter's connect of sock; < 0 on immediate failure.
    int connect_converted(int socketType, Tessel::CSockStream& sock, const Tessel::CSockAddrStorage& address,
                          void* extra);
    void reportInitStart(const std::string& url);
    void applyMediaOptions();
    void updateInitFrameUtc();
    void superviseAfterPlay();

    // ---- reception
    int recv_rtsp_msg(const char* text, uint32_t length);
    int handleUnauthorized(uint32_t cseq, uint32_t method, const char* text);
    void handleServerRequest(const char* text);
    void send_response(const char* text);
    void cmdStat(const char* text);

    // ---- authentication
    void takeUserInfo(std::string& url);
    // Sends the request refused by the 401 answer to refusedCseq again, signed.
    int retry_with_auth(uint32_t method, uint32_t refusedCseq);
    const char* add_digest_auth(const std::string& request, std::string& out);

    // ---- time-outs and codes
    void waitMessage_timeout();
    void keepAlive_timeout();
    int getErrCode(const char* text, uint32_t& code, uint32_t status);

    // ---- answers
    // A failure: its cause becomes the session's error and the owner is told,
    // unless the owner was told of an earlier one, whose cause stays.
    void failureReport(const char* phrase, uint32_t cause, uint32_t code);
    int parseUserInfo(std::string text);
    void ParseTraceInfo(const char* text);
    int deal_options_rsp(uint32_t status);
    int deal_describe_rsp(uint32_t status);
    int deal_announce_rsp(uint32_t status);
    int deal_setup_rsp(uint32_t cseq, uint32_t status);
    int deal_play_rsp();
    int attachEncryptAdapter(bool& made);
    int deal_pause_rsp(uint32_t status);
    int deal_getparameter();
    int deal_record_rsp();
    int deal_teardown_rsp();
    void findVideoTrack();
    void applyLostFrameRequest(uint32_t* lostReport) const;

    // ---- SRTP keys (MIKEY or SDES of the DESCRIBE answer)
    int startSrtpKeyExchange(const std::string& sdpText);
    int startMikeyKeyExchange();
    Component::TComPtr<IClientKeyExchange> createMikeyKeys();
    int installSrtpKeys(int track, uint32_t ssrc);
    void onSrtpRefused(int track);

    // ---- video-key exchange
    bool sdpWantsVideoKey(const std::string& sdpText) const;
    bool createVkExchange(const std::string& text, int mode);
    int startVideoKeyExchange(const std::string& sdpText);
    int decodeServerKey(const std::string& value, SecurityUnit::VkKeyInfo& key);
    int deal_video_key_answer(const std::string& body);
    bool decodeVideoKeyFrame(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);

    // ---- media path
    int create_trans_channel(const Memory::TSharedPtr<Tessel::CSock>& sock, bool flag);
    void exception_callback(int reason);
    void on_recv_command(const Corsa::CMediaFrame& frame);
    void getAddr(const Memory::TSharedPtr<Tessel::CSock>& sock);
    int create_media();
    int send_setup_request(int track);
    std::string trackControl(int track);

    // ---- frames and reports
    void frameProc(int track, Corsa::CMediaFrame& frame);
    void sdp_callback(int track);
    int notifyOwner(unsigned int msg, uint32_t code, uint32_t cause);
    void dealSessionStat(unsigned int msg, uint32_t cause);
    void appendTrace(const char* text);
    long takeOwner(bool clear);

    // ---- keep-alive and requests
    // retriedCseq: the refused request this one replaces (0 for a new request).
    uint32_t send_request(int method, uint32_t retriedCseq = 0);
    int chooseAliveSettings();
    int startAliveTimerEvent();
    int check_send_alive();
    // First-I-frame steps of a requested trace level, and of the tracer.
    void onFirstIFrameTraceLevel();
    void copyFirstIFrameInfo(const uint32_t* values);
    // The media session's receive statistics into the tracer (event 34).
    void traceRecvStatistics();
    int redirect(uint32_t status);
    int session_reset();
    void stopMessageTimer();

    // Calls into the host's procedures (message, data, RTCP, request
    // extension, talk information) pass this gate; close() shuts it and waits
    // for calls running on other threads, so none starts or runs once close
    // has returned. No lock is held during the call itself: a host procedure
    // may call the session back.
    class CHostCall {
    public:
        explicit CHostCall(CRtspClientSessionImpl& engine) : m_engine(engine), m_open(engine.enterHostCall()) {}
        ~CHostCall()
        {
            if (m_open)
                m_engine.leaveHostCall();
        }
        CHostCall(const CHostCall&) = delete;
        CHostCall& operator=(const CHostCall&) = delete;
        explicit operator bool() const { return m_open; }

    private:
        CRtspClientSessionImpl& m_engine;
        bool m_open;
    };
    bool enterHostCall();
    void leaveHostCall();
    void closeHostCalls();
    void callMsgProcs(const char* text);
    void callDataProc(int track, Corsa::CMediaFrame& frame);

    // What every transport's close_transport does after stopping its own
    // media: the engine's handler, the two timers and the stream checker
    // become resources to be released (each reports back with message 1),
    // the host procedures are dropped and the handler's own release is
    // posted. Returns the close_transport result (-1: the end is pending).
    int releaseCommonResources();
    // Stops every track of the media session (the transports' stop_media_adapter).
    int stopMediaSession();
    // The SETUP record the interleaved transports start from: the track's
    // URL, play or record, the packet profile and the secure flag.
    RtspSetupInfo interleavedSetup(int track);
    // Adds what a playback URL requires and queues the record; replayLog is
    // the transport's own line for the added field.
    void queueSetup(RtspSetupInfo& setup, const char* replayLog);
    // The checks an interleaved transport's on_trans_chn_create makes under
    // m_media_mutex before it hands the channel to the media session.
    bool interleaveChannelReady();
    // What every transport's handle_close does before freeing its own
    // channels: shuts the callback gate, parts the media session from its
    // transport and destroys the control channel.
    void closeCommonChannels();

    // Channel callbacks pass this gate; the transport closes it before it
    // deletes the object, waiting for a callback that is running.
    bool enterCallback();
    void leaveCallback();
    void closeCallbacks();

    struct ProtoInfo {
        CClientStateMachine* state_machine = nullptr;
        RtspInfo* rtsp_info = nullptr;
        Corsa::CSdpParser* sdp_parser = nullptr;
        CRtspReqParser* req_parser = nullptr;
    };

    Settings m_settings;

    struct {
        long id = 0;
        Fundus::CMutex mutex;
    } m_client_sink;

    Memory::TSharedPtr<Tessel::CSock> m_sock;
    int m_sock_type = Tessel::CSock::SOCK_TYPE_UNSET;
    int m_addr_type = Tessel::CSockAddr::ADDR_TYPE_UNSET;
    std::string m_local_ip, m_peer_ip;
    uint16_t m_local_port = 0, m_peer_port = 0;

    int m_conn_state = rtspConnCreated;
    Fundus::CMutex m_conn_state_mutex;

    uint32_t session_resource = 0;
    Fundus::CMutex m_resource_mutex;

    Corsa::CMediaSession* media_session = nullptr;
    Fundus::CMutex m_media_mutex;
    // Held while a host request borrows the parameter body for one request;
    // taken before the state machine's send lock, never inside it.
    Fundus::CMutex m_param_mutex;

    ProtoInfo m_rtsp_proto_Info;
    Corsa::CTransportChannelInterleave* trans_chn_tcp = nullptr;
    std::string m_url;         // the URL without user information
    std::string m_url_content; // path and query
    std::string m_sdp_text;
    Corsa::TransformatParameterEx m_sdp_param;

    CRtspClientAuthen m_authen;
    std::vector<std::string> m_www_authenticate;
    int m_auth_try_count = 0;

    int trans_type = rtspTransUnset;
    int packet_type = Corsa::formNotGiven; // Corsa::PacketForm; the SDP's packing once answered
    char m_packet_name[8] = {};
    bool m_push_mode = false;
    bool m_srtp = false;
    bool m_ready_after_describe = true;
    int m_video_track = -1;
    int m_video_rtp_channel = -1; // the client channel (or port) of the video track's RTP
    bool m_stream_rtp_noted = false; // media-session option 8 given (first PLAY)
    int m_video_subtype = StreamSubtype::extra4;
    int m_redirect_count = 0;
    bool m_backchannel_active = false;
    bool m_session_encrypt = false;
    PWQTEncryptConfig m_encrypt_config{};

    CSessionAliveTimer* m_message_timer = nullptr;
    long message_timeoutid = 0;
    CSessionAliveTimer* m_alive_timer = nullptr;
    long alive_timerid = 0;
    int alive_method = clientAliveMethodFromServer;
    int alive_interval = rtspAliveIntervalFromServer;
    uint32_t m_alive_seq = 0;
    std::atomic<uint64_t> m_last_alive_check{0};
    std::atomic<bool> m_alive_pending{true};

    // Written from reactor, timer and media threads.
    std::atomic<uint64_t> m_last_alive_time{0};
    std::atomic<uint32_t> m_error_code{RtspClientError::none};

    std::string m_trace_text;
    std::string m_cmd_stat_text;
    Fundus::CMutex m_trace_mutex;
    bool m_init_ended = false;
    uint64_t m_init_start_time = 0;
    std::string m_init_start_time_text;
    Component::TComPtr<ISessionState> m_session_state;

    MsgProc m_msg_proc;
    MsgProcEx m_msg_proc_ex;
    void* m_msg_user = nullptr;
    RtcpProc m_rtcp_proc;
    RtspReqExtProc m_req_ext_proc;
    RtspClientDataProc m_data_proc;
    bool m_sdp_frame_pending = false;
    uint64_t m_last_flow_bytes = 0, m_last_flow_count = 0;

    // Server information carried on answers.
    uint32_t m_server_exit_code = 0;
    uint32_t m_init_cost = 0;
    std::string m_init_cost_detail;
    bool m_trace_available = false;
    bool m_trace_info_posted = false; // the first I-frame's trace notice went out
    int32_t m_user_code = -1;
    std::string m_user_detail;

    // Stream decryption.
    Component::TComPtr<IStreamModifier> m_stream_modifier;
    bool m_key_checked = false;
    bool m_key_mismatch = false;
    bool m_decrypt_enabled = true;
    Component::TComPtr<SecurityUnit::IVkExchange> m_vk_exchange;
    // The SRTP key exchange of each media line of an RTP/SAVP session (MIKEY
    // or SDES), by media index; lines keyed by one message share it, a line
    // without keys has none.
    std::vector<Component::TComPtr<IClientKeyExchange>> m_track_keys;
    std::atomic<bool> m_srtp_refused{false}; // reported once, whichever track showed it

    uint64_t m_first_req_time = 0, m_first_rsp_time = 0;
    uint64_t m_first_play_time = 0, m_first_play_rsp_time = 0;
    uint64_t m_first_iframe_time = 0, m_first_aframe_time = 0;
    std::atomic<uint64_t> m_first_data_time{0};

    // Guards the request record's lists and PLAY part, and the request
    // parser, between host edits and requests being built on the reactor.
    // Never held while a request is handed to the state machine.
    Fundus::CRecursiveMutex m_request_mutex;
    uint32_t m_next_request_id = 1; // queue numbers of requests not yet sent
    Fundus::CMutex m_cseq_mutex;
    std::list<uint32_t> m_user_msg_cseqs;
    std::mutex m_host_mutex;
    std::condition_variable m_host_idle;
    std::vector<std::thread::id> m_host_callers; // threads inside a host call
    bool m_host_closed = false;
    Fundus::CRecursiveMutex m_gate_mutex;
    bool m_gate_closed = false;

    std::string m_tls_host; // the server name a TLS certificate must carry

    // Push and talk-back.
    CClientPushStreamSource* m_push_source = nullptr;
    COnvifTalkStreamSource* m_talk_source = nullptr;
    RtspTalkInfoProc m_talk_info_proc;
    Corsa::TalkInfo m_talk_info{};
    int m_talk_media_index = -1;
    int m_talkback_channel_id = 0;

    Fundus::CMutex m_talk_mutex; // guards m_talk_source against its release by the media session
    Corsa::ILiveStreamSource* getTalkStreamSource(const char* url);
    void onTalkSourceGone();
    int updateTalkSdp(const std::string& sdp);
    int findTalkTrack(bool& found);
    // ANNOUNCE with the push source's description; -1 when it has none yet.
    int sendPushAnnounce();

    RtspClientFirstRequest m_first_request{};
    std::unique_ptr<CSessionTracer> m_tracer;
    bool m_trace_play_reported = false;
    enum TraceMilestone { traceFirstRequest, tracePlayAnswered, traceFirstVideo, traceFirstAudio, traceClose };
    void fillTracerInfo(int fd);
    void tracePeer();
    void traceEvent(TraceMilestone milestone);
    // Alternative paths of a UDT connection (at most two).
    struct MultiPath {
        Tessel::CSockAddrStorage address;
        std::string name;
        Memory::TSharedPtr<Tessel::CSock> sock;
        int value = 0;
    };
    std::list<MultiPath> m_multipath;
    // The host's socket converters, looked up by init for their socket kinds.
    Component::TComPtr<Corsa::IOxtsSockConvert> m_udt_convert;
    Component::TComPtr<Corsa::IQuicSockConvert> m_quic_convert;
    Component::TComPtr<Corsa::IKwrtSockConvert> m_kwrt_convert;
    Fundus::CMutex m_multipath_mutex;
    // The host's reporting record (stream-information option).
    struct StreamInfo {
        ISessionState::ReportProc report_proc;
        std::string request_info;
        int lost_duration = 0;
        uint32_t values[8] = {};
        std::string stream_id;
    } m_stream_info;

    // Host's stream checker and the verification record the host reads back.
    Component::TComPtr<IStreamChecker> m_stream_checker;
    std::unique_ptr<StreamVerifyInfo> m_stream_verify;

    // ---- begin CLASS block (start with an access label)
protected:
    // The exported handle and its option table work on the engine's fields.
    friend class CRtspClientSession;
    friend class CRtspClientConfig;
    // ---- end CLASS block

    // ---- begin UDP block (start with an access label)
public:
    // Settings of the UDP and separate-TCP media transports; the option
    // table writes them between creation and init.
    struct MediaTransportSettings {
        int udp_recv_buf = 0;               // first value of the receive-buffer option, 0 = default
        int udp_send_buf = 0;               // first value of the send-buffer option, 0 = default
        uint8_t disorder_window[88] = {};   // reorder window of UDP video tracks
        uint8_t recv_policy[56] = {};       // receive policy; applies when its first int is nonzero
        bool multicast_src_filter = false;  // multicast: accept only the server (or the SDP's source)
        bool udp_connect = true;            // connect UDP sockets to the server's ports
        int udp_port_min = -1;              // local UDP port range, -1 = any
        int udp_port_max = -1;
        // The cascade media of the GB require option (settings().gb_require):
        int gb_media_mode = GBMediaMode::none; // GBMediaMode
        std::string gb_media_ip;
        int gb_media_port = 0;
        int gb_tcp_mode = GBTcpMode::active; // GBTcpMode
    };
    MediaTransportSettings& mediaTransportSettings() { return m_media_transport; }

protected:
    MediaTransportSettings m_media_transport;
    // ---- end UDP block

    // ---- begin TUNNEL block (start with an access label)
public:
    // The HTTP tunnel sends talk-back media on its GET connection instead of
    // base64 on its POST connection; the option table sets it before init.
    bool m_back_stream_by_get = false;
    // ---- end TUNNEL block

    // ---- begin PUSH block (start with an access label)
    // ---- end PUSH block

    // ---- begin SOURCES block (start with an access label)
    // ---- end SOURCES block
};

} // namespace Ostrel::Flumen
