#pragma once

#include "Flumen/Export.h"
#include "Flumen/ISessionState.h"
#include "Flumen/IStreamModifier.h"
#include "Flumen/StreamEncryptConfig.h"

#include "AuthCenter/RtspClientAuthen.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/ClientStateMachine.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspReqParser.h"
#include "Rtsp/RtspSessionIF.h"

#include "Component/ComPtr.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "SecurityUnit/IVkExchange.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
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
}

namespace Ostrel::Flumen {

class CSessionAliveTimer;

// Host lines added to every request just before the blank line.
struct RtspReqExtMsg {
    std::list<std::string> lines;
};
using RtspReqExtProc = Fundus::TFunction2<void, int, RtspReqExtMsg&>;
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
    using MsgProc = Fundus::TFunction1<void, const char*>;
    using MsgProcEx = Fundus::TFunction3<void, void*, const char*, void*>;
    using RtcpProc = Fundus::TFunction3<void, int, const unsigned char*, int>;

    // 1 interleaved TCP; the other transports come with the exported class.
    // null when the transport is not available or allocation fails.
    static CRtspClientSessionImpl* create(int transport, bool privatePacking);

    // ---- client state machine
    int SendRequest(uint32_t cseq, int method) override;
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
        int alive_method = -1;          // 0 OPTIONS, 9 GET_PARAMETER, -1 from the server's Public
        int alive_interval = -1;        // seconds, -1 from the server's session time-out
        bool limit_alive_interval = true;
        int message_timeout = 10;       // seconds without any sign of life during set-up
        int packet_type = 99;           // 99: take the SDP's
        bool backchannel = false;
        int auth_max_retry = 1;
        bool redirect_notice = false;   // leave redirects to the owner
        int max_redirects = 5;
        bool extra_error = false;
        bool setup_extra_media = false;
        uint32_t setup_media_mask = 0;
        bool sdp_callback = false;
        bool tls_no_verify = false;     // explicit opt-out of server certificate checks
        uint32_t eventmask = 0;         // session-state reports wanted
        int recv_buf_size = 0;          // control socket buffers in bytes, 0 = system default
        int send_buf_size = 0;
        int tos = -1;
        bool realtime_recv = false;
        bool flow_enable = false;
        int stream_type = 0;            // 1 live, 2 playback, 4 talk
        // Media-session settings handed over when the media session is made.
        uint32_t optimizing_flags = 0;
        bool media_notify = false;
        bool rtp_nonstandard = false;
        uint64_t init_frame_utc = 0;    // UTC of the first frame, 0 = from the stream
        bool utc_by_pts = false;
        uint8_t raw_trans = 0;
        bool discard_frame_if_lost = true;
        uint8_t pack_type_flag = 0;
        bool gb_require = false;
        std::string x_authorization;
    };
    Settings& settings() { return m_settings; }
    // The session's stream encryption record: PLAY then needs the decrypting
    // media adapter (over TCP only). Before init.
    void setSessionEncrypt(const PWQTEncryptConfig& config);

    int getTransType() const { return trans_type; }
    int getPacketType() const { return packet_type; }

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
    void reportInitStart(const std::string& url);
    void applyMediaOptions();
    void updateInitFrameUtc();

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
    void failAndNotify(const char* trace, uint32_t cause, uint32_t code);

    // ---- answers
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
    int redirect(uint32_t status);
    int session_reset();
    void stopMessageTimer();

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
    int m_sock_type = 7;
    int m_addr_type = 0;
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
    int packet_type = 99;
    char m_packet_name[8] = {};
    bool m_push_mode = false;
    bool m_srtp = false;
    bool m_ready_after_describe = true;
    int m_video_track = -1;
    int m_video_subtype = 7;
    int m_redirect_count = 0;
    bool m_backchannel_active = false;
    bool m_session_encrypt = false;
    PWQTEncryptConfig m_encrypt_config{};

    CSessionAliveTimer* m_message_timer = nullptr;
    long message_timeoutid = 0;
    CSessionAliveTimer* m_alive_timer = nullptr;
    long alive_timerid = 0;
    int alive_method = -1;
    int alive_interval = -1;
    uint32_t m_alive_seq = 0;
    std::atomic<uint64_t> m_last_alive_check{0};
    std::atomic<bool> m_alive_pending{true};

    // Written from reactor, timer and media threads.
    std::atomic<uint64_t> m_last_alive_time{0};
    std::atomic<uint32_t> m_error_code{rtspClientNoError};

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
    int32_t m_user_code = -1;
    std::string m_user_detail;

    // Stream decryption.
    Component::TComPtr<IStreamModifier> m_stream_modifier;
    bool m_key_checked = false;
    bool m_key_mismatch = false;
    bool m_decrypt_enabled = true;
    Component::TComPtr<SecurityUnit::IVkExchange> m_vk_exchange;

    uint64_t m_first_req_time = 0, m_first_rsp_time = 0;
    uint64_t m_first_play_time = 0, m_first_play_rsp_time = 0;
    uint64_t m_first_iframe_time = 0, m_first_aframe_time = 0;

    Fundus::CRecursiveMutex m_gate_mutex;
    bool m_gate_closed = false;

    std::string m_tls_host; // the server name a TLS certificate must carry
};

} // namespace Ostrel::Flumen
