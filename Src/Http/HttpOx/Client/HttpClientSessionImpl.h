#pragma once
// The engine of one private HTTP client session: the connection to the
// server, its requests and replies, the media session that receives (or
// sends) the media, the configuration setConfig stores, and the reports to
// the owner.
//
// Who makes it: the exported client object (CHttpClientSession), one per
// session. Who ends it: that object's close (state set to closed, then
// close()); every resource released posts message 1 back, the last one makes
// the handler Close(), and handle_close deletes the engine on the reactor.
// Never delete it directly.
//
// Threads: connection, message, timer and media callbacks run on reactor
// threads; setConfig, init, play, pause, put_frame and close on the host's.
// The owner hears from it only through posted messages (HttpClientNotice).

#include "Flumen/Export.h"
#include "Flumen/IHttpStreamClient.h"
#include "Flumen/IMessageModifier.h"
#include "Flumen/ISessionState.h"
#include "Flumen/IStreamAdaptor.h"
#include "Flumen/IStreamChecker.h"
#include "Flumen/IStreamModifier.h"
#include "Flumen/RtspClientSession.h"

#include "Http/HttpOx/Utils/HpvClientStateMachine.h"

#include "Component/ComPtr.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/SockConvert.h"
#include "Corsa/TransformatParameter.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Tessel/SockDgram.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace Corsa {
class CMediaSession;
class CSdpParser;
class CTransportChannelInterleave;
class CTransportChannelIndepent;
class ILiveStreamSource;
struct RtpStatistics;
} // namespace Corsa

namespace Ostrel::Flumen {

class CAuthModuleClient;
class CHttpHelper;
class CHttpMsgParser;
class CSessionAliveTimer;
class CSessionTracer;
class CHttpClientSessionImpl;
class CHttpPushStreamSourceBase;

// Session states of the engine (m_state).
namespace HttpClientState {
inline constexpr uint32_t connecting = 0;
inline constexpr uint32_t connected = 1;
inline constexpr uint32_t streaming = 2;
inline constexpr uint32_t closed = 3;
inline constexpr uint32_t created = 4;
} // namespace HttpClientState

// m_stream_mode.
namespace HttpClientStreamMode {
inline constexpr uint32_t receive = 0;
inline constexpr uint32_t push = 1;          // the first request carries the pushed SDP
inline constexpr uint32_t pushWithoutSdp = 2;
} // namespace HttpClientStreamMode

// m_stream_type.
namespace HttpClientStreamType {
inline constexpr uint32_t live = 0;
inline constexpr uint32_t playback = 1;
inline constexpr uint32_t talk = 2;
inline constexpr uint32_t visualTalk = 3;
inline constexpr uint32_t download = 4;
inline constexpr uint32_t none = 5;
} // namespace HttpClientStreamType

// Track flags of a visual-talk session.
namespace HttpClientTrack {
inline constexpr uint32_t video = 0x1;
inline constexpr uint32_t video2 = 0x2;
inline constexpr uint32_t talkAudio = 0x40;
inline constexpr uint32_t audio2 = 0x80;
inline constexpr uint32_t all = 0x100;
} // namespace HttpClientTrack

// m_transType: where the media travel.
namespace HttpClientTransport {
inline constexpr int interleaved = 0;
inline constexpr int udp = 1;
inline constexpr int multicast = 2;
} // namespace HttpClientTransport

// m_packetType / m_rspPacketType: packing of the media on the connection.
namespace HttpClientPacking {
inline constexpr uint32_t privateFrame = 1;
inline constexpr uint32_t rtp = 5;
inline constexpr uint32_t none = 99;
} // namespace HttpClientPacking

// m_stopFlags: teardown parts still to report back.
namespace HttpClientStopFlag {
inline constexpr uint32_t engine = 1;
inline constexpr uint32_t aliveTimer = 2;
inline constexpr uint32_t checker = 4;
} // namespace HttpClientStopFlag

// Reactor messages of the engine.
namespace HttpClientMessage {
inline constexpr unsigned teardown = 1;     // a released part reports back
inline constexpr unsigned ownerNotice = 16384; // failure report to the owner's handler
inline constexpr unsigned switchLevel = 2;     // to the switch relay: the adaptor's level (param)
} // namespace HttpClientMessage

// What deal_request made of a request the server sent: handled, or the
// failure the owner is told of.
namespace HttpClientRequestResult {
inline constexpr int handled = 0;
inline constexpr int invalid = -1;
inline constexpr int exceedFlowLimit = -2;
inline constexpr int streamModifyFailed = -3;
inline constexpr int serverOffline = -4;
inline constexpr int sinkDropFrame = -5;
inline constexpr int sinkStoreFailed = -6;
inline constexpr int sourceStartFailed = -7;
inline constexpr int talkBusyLine = -8;
inline constexpr int streamOccupied = -9;
} // namespace HttpClientRequestResult

inline constexpr size_t httpClientErrorTextLimit = 2048;

// Stream-encryption records of setConfig keys 12, 13 and 15, and the
// message-encryption record of key 30; the modifiers' class ids.
inline constexpr int httpClientZlvRecordSize = 312;
inline constexpr int httpClientOxEncrypt3RecordSize = 340;
inline constexpr int httpClientOxEncrypt4RecordSize = 80;
inline constexpr int httpClientMsgEncryptRecordSize = 400;
inline constexpr const char* streamModifierZlv = "Local.ZLVEncrypt";
inline constexpr const char* streamModifierOx3 = "Local.OXEncrypt3";
inline constexpr const char* streamModifierOx4 = "Local.OXEncrypt4";
inline constexpr const char* msgModifierClassId = "Local.RtsvMsgEncrypt";

// Handlers of handleEvent, owned by the engine in registration order.
class FLUMEN_INTERNAL IHttpClientEventHandler {
public:
    virtual ~IHttpClientEventHandler() = default;
    virtual int process(const IHttpClientEventParam& param, IHttpClientEventResult* result) = 0;
};

class CSwitchLevelRelay;

// Asks the server for another stream level ("SetEncode") on a switch event.
// Its relay is the reactor handler the adaptor's switches are posted to.
class FLUMEN_INTERNAL CSwitchStreamEventHandler : public IHttpClientEventHandler {
public:
    explicit CSwitchStreamEventHandler(CHttpClientSessionImpl* session);
    ~CSwitchStreamEventHandler() override;
    int process(const IHttpClientEventParam& param, IHttpClientEventResult* result) override;
    long relayId() const;

private:
    CHttpClientSessionImpl* m_session;
    CSwitchLevelRelay* m_relay;
};

class FLUMEN_INTERNAL CHttpClientSessionImpl : public CHttpOxClientSession_IF,
                                               public Corsa::IMediaEventObserver,
                                               public Tessel::CNetHandler,
                                               public IStreamAdaptorEventObserver {
public:
    using MsgProc = HttpClientMsgProc;
    using MsgProcExt = HttpClientMsgProcExt;

    struct ExtraPath {
        Tessel::CSockAddrStorage address;
        std::string name;
        Memory::TSharedPtr<Tessel::CSock> sock;
        int32_t value = 0;
    };

    struct ClientSink {
        Fundus::CMutex mutex;
        long id = 0;
        MsgProc msgProc;
        MsgProcExt msgProcExt;
    };

    struct UdpSocks {
        std::string address;
        int32_t port = 0;
        Memory::TSharedPtr<Tessel::CSockDgram> sock;
    };

    // Engines not yet deleted (they end on the reactor after close).
    static int liveSessions();

    CHttpClientSessionImpl();

    // ---- starts (12.103)
    int init(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* extra, const MsgProc& msgProc);
    int init(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, bool flag,
             const MsgProc& msgProc);
    int initExt(const char* url, long ownerId, Tessel::CSock::SOCKET_TYPE sockType, void* extra,
                const MsgProcExt& msgProcExt, void* user, const HttpOxPaasInfo* paasInfo);
    int initExt(const char* url, long ownerId, Memory::TSharedPtr<Tessel::CSock>& sock, bool flag,
                const MsgProcExt& msgProcExt, void* user);
    // Always 0; the facade has set the state to closed first.
    int close();
    int attachDataProc(uint32_t packetType, const HttpClientFrameProc& proc);
    int detachDataProc(uint32_t packetType);
    // The engine's frame procedure for one received track (once per track),
    // and the release of all of them at close.
    static constexpr uint32_t maxFrameTracks = 8;
    int attachFrameTrack(uint32_t track);
    void detachFrameTracks();

    // The facade's close: waits for a holder of the state lock; false when
    // the state was closed already, else sets it closed.
    bool markClosed();
    uint32_t state();

    // ---- configuration (12.102, filled by setConfig)
    int setConfig(int key, void* value, int len);
    int getInfo(int key, void* value, int len);
    int configAuthorization(const HttpOxAuthorization& auth);
    int configStreamInfo(const HttpOxStreamInfo& info);
    int configExtraPath(const HttpOxExtraPath& path);

    // ---- requests (12.104)
    int send_request(uint32_t command, const std::string& url, CHttpHelper& builder, uint32_t track,
                     bool timeoutCheck, bool queued, const PlayParamRecord* play);
    int sendCommand(const std::string& text) override;
    void send_first_cmd();
    int play(const httpOxRangeInfo& range);
    int pause();
    int sendStop();

    // ---- authorization retry (12.105)
    int retry_with_auth(const std::list<std::string>& challenges);
    int getAuthsalt(const char** salt);

    // ---- reception (12.106)
    void on_response(const Corsa::CMediaFrame& message);
    // A HttpClientRequestResult.
    int deal_request(const std::string& message);
    void ParseTraceInfo(const char* message);
    void parseTraceLog(const Json::Value& document);
    uint32_t geterrno(int status, const std::string& message, uint32_t* notice);
    static int getUserDefinedCode(const std::string& message);
    static int countDownOf(const std::string& body, const char* notice);

    // ---- reactor (12.107)
    int notifyOwner(uint32_t code, uint32_t param);
    int handle_output(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_exception(int fd) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    void startAliveTimer();

    // ---- platform push (12.108)
    void send_paas_cmd();
    void init_paas_resource(const char* sdp);
    void deal_paas_response(const std::string& reply);

    // ---- reply handling (12.109)
    void dealResponse(const ClientRequestRecord& request, const std::string& response) override;
    void dealTimeout(const ClientRequestRecord& request) override;
    void dealSendFailure(const ClientRequestRecord& request) override;
    void keepAliveTimeout();
    void sendKeepAlive();
    void streamAlive_timeout(void* arg);
    void on_exception(int reason);
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override { return 0; }
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;
    int getMsgBody(const std::string& message, std::string& body);
    int parser_packtype(CHttpMsgParser& reply);
    void parserRange(const std::string& range);
    void parserSize(const std::string& desc);
    int create_media(const char* sdp);
    Corsa::ILiveStreamSource* CreateLiveSrc();
    // The media session's source procedure (it passes the source's name).
    Corsa::ILiveStreamSource* createLiveSrcFor(const char* name);
    int config_media(const char* sdp);

    // ---- media transports (12.110)
    int create_trans_channel(const Memory::TSharedPtr<Tessel::CSock>& sock, bool flag);
    int handleTransportStrategy(const Memory::TSharedPtr<Tessel::CSock>& sock);
    int generateUdpSocks(uint32_t& port);
    int appendSdp(CHttpHelper& request);
    int setMediaTransport();
    // Starts reading the unicast UDP data channel (after the media are configured).
    int openUdpDataChannel();
    // The media session's look at each received packet: an RTP packet cut
    // from the connection loses its '$' head. 1 pass on, 0 drop.
    int dropInterleaveHead(int& channel, Corsa::CMediaFrame& packet);
    int insert_method(uint32_t method, std::string& url);
    int appendTrackId(uint32_t track, std::string& url);

    // ---- stream modes and outgoing media (12.112)
    int initStreamMode(const char* url, int mode, int type, unsigned int trackidFlags);
    int initSdp(bool flag, AudioEncodeInfo& talkAudio);
    int initSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio);
    int initBackSdp(bool flag, VideoEncodeInfo& video, AudioEncodeInfo& audio);
    int getMediaEncode(AudioEncodeInfo& out);
    int put_frame(int trackId, Corsa::CMediaFrame& frame);
    int enableMedia(unsigned int flags, const char* url);
    int disableMedia(unsigned int flags, const char* url);
    int streamControl(const char* url);
    int setIFrame();
    int announce(const Json::Value& info);
    int appendRangeInfo(CHttpHelper& builder, const httpOxRangeInfo& range);
    // The checks enableMedia and disableMedia share; -1 refused (logged).
    int switchTrackCheck(unsigned int flags, bool enable);
    static int getTraceKind(uint32_t type, uint32_t flags);

    // ---- modifiers (12.113)
    int initStreamModifier(const char* classId, const char* text, const void* record, int len);
    int initMsgModifier(const void* record, int len);
    // 0 pass the (decoded) frame on in out, -1 drop it.
    int decryptFrame(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    // 0 the encrypted frame is in out, -1 drop the frame (failure reported when the modifier has one).
    int encryptFrame(int trackId, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    // Encryption was asked for and no working modifier exists: nothing may go out.
    bool encryptionBroken() const { return m_encryptBroken.load(); }

    // ---- frame delivery, statistics, adaptation (12.114)
    void frameProc(int mediaIndex, Corsa::CMediaFrame& frame);
    int deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame);
    int initStreamAdaptorConfig(const StreamAdaptorConfig& config);
    int enableStreamAdaptor(bool on);
    int getAdaptLevelInfo(int level, StreamLevelInfo* out);
    void onSwitchLevelEvent(int level) override;
    int handleEvent(const IHttpClientEventParam& param, IHttpClientEventResult* result);
    int GetStatisticInfo(int& kind, uint64_t& first, uint64_t& second);
    int getRtpStatInfo(int mediaIndex, Corsa::RtpStatistics& stats);
    int getStreamVerifyInfo(StreamVerifyInfo* out);
    int getConnectInfo(httpOxConnectInfo& info);
    int getSdpText(std::string& sdp);
    void dealSessionStat(uint32_t notice, uint32_t value);
    void appendTrace(const char* text);
    void getAddr(const Memory::TSharedPtr<Tessel::CSock>& sock);
    void initTracer(int sockType, int sockFd);
    void appendTraceInfoBody(CHttpHelper& builder);
    static void* cast_type(void* data, int len);

    // ---- shared steps (12.103)
    void initSessionState(const char* url);
    int init_client_request(const char* url);
    int init_internal(Tessel::CSock::SOCKET_TYPE sockType, void* extra);
    int init_internal(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag);
    int stopSession();
    // The failure report of a start: tracer code, session-state report, owner message 16384.
    void reportFailure(uint32_t code);
    // A bracketed failure text for the error text and a level-6 line.
    void fail(const char* logLine, const char* errorText);

    // The request text with Authorization, WSSE and X-WSSE values blanked.
    static std::string redactRequest(const std::string& text);

    // The push or platform source as the push-source family it was made of; null when none.
    CHttpPushStreamSourceBase* pushSource() const;

    Corsa::CSdpParser* sdpParser() { return m_sdp_parser; }
    CHttpOxClientStateMachine* stateMachine() { return m_stateMachine; }

protected:
    ~CHttpClientSessionImpl() override;

public:
    // ---- members (declaration order of the engine's data model)
    Fundus::CMutex m_stopMutex;
    HttpOxDataProcExt m_dataProc;
    std::string m_serverIp;
    uint16_t m_serverPort = 0;
    Corsa::CSdpParser* m_sdp_parser = nullptr;
    Corsa::CTransportChannelInterleave* m_trans_chn_tcp = nullptr;
    Memory::TSharedPtr<Corsa::CTransportChannelIndepent> m_trans_chn_data;
    Component::TComPtr<Corsa::IOxtsSockConvert> m_oxtsConvert;
    Component::TComPtr<Corsa::IQuicSockConvert> m_quicConvert;
    Component::TComPtr<Corsa::IKwrtSockConvert> m_kwrtConvert;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    int32_t m_sockType = 0; // the type the connection was made with (3 taken as 8)
    int32_t m_recvBufSize = 0;
    int32_t m_sendBufSize = 0;
    std::string m_peerIp;
    uint16_t m_peerPort = 0;
    std::string m_localIp;
    uint16_t m_localPort = 0;
    int m_transType = HttpClientTransport::interleaved;
    std::list<ExtraPath> m_extraPaths;
    Fundus::CMutex m_extraPathMutex;
    bool m_realTimeRecv = false;
    bool m_paasPushMode = false;
    int32_t m_aliveInterval = -1;
    std::atomic<uint64_t> m_lastActiveTime{0};
    CSessionAliveTimer* m_aliveTimer = nullptr;
    long m_aliveTimerId = 0;
    std::atomic<bool> m_aliveTick{true};
    std::atomic<uint32_t> m_keepAliveOn{0};
    bool m_firstRspDone = false;
    std::atomic<uint32_t> m_aliveCount{0};
    int32_t m_keepAliveInterval = 10;
    uint32_t m_stopFlags = 0;
    ClientSink m_client_sink;
    CAuthModuleClient* m_authClient = nullptr;
    // authorization block
    uint32_t m_authRetryCount = 0;
    std::string m_authChallenge;
    std::string m_authUser;
    std::string m_authPassword;
    bool m_authWsse = true;
    std::string m_wssePassword;
    std::string m_wsseCreated;
    std::string m_authSalt;
    Corsa::CMediaSession* m_media_session = nullptr;
    // media block
    int32_t m_mediaCount = 0;
    std::string m_mediaText;
    uint32_t m_mediaWord = 0;
    uint64_t m_mediaLongWord = 0;
    int64_t m_mediaMark = -1;
    bool m_mediaFlag1 = true;
    bool m_mediaFlag2 = true;
    Corsa::TransformatParameterEx m_recvParam; // receive converter parameter rebuilt per medium
    uint32_t m_packetType = HttpClientPacking::rtp;
    uint32_t m_rspPacketType = HttpClientPacking::none;
    Corsa::ILiveStreamSource* m_push_stream_src = nullptr;
    int32_t m_fileRange = -1;
    bool m_recvMediaOption = false;
    uint64_t m_fileSize = 0;
    bool m_ownsPushSrc = true;
    uint32_t m_state = HttpClientState::created;
    Fundus::CMutex m_stateMutex;
    std::string m_url;
    std::map<std::string, std::string> m_extraHeaders;
    bool m_usePrivateMethod = false;
    httpOxRangeInfo m_playParam;
    uint32_t m_stream_mode = HttpClientStreamMode::receive;
    uint32_t m_stream_type = HttpClientStreamType::none;
    uint32_t m_trackidFlags = HttpClientTrack::all;
    CHttpOxClientStateMachine* m_stateMachine = nullptr;
    HttpOxStreamInfo m_streamInfo;
    std::string m_streamIdCopy; // the engine's own copy of m_streamInfo.streamId
    bool m_strategyDone = false;
    // session-state block
    uint64_t m_playStartTime = 0;
    std::string m_startTimeText;
    Component::TComPtr<ISessionState> m_sessionState;
    std::string m_errorText;
    std::string m_cmdStat;
    std::atomic<bool> m_firstVideoDone{false};
    std::atomic<bool> m_firstAudioDone{false};
    std::atomic<uint64_t> m_connectReqMark{0};
    std::atomic<uint64_t> m_connectRspMark{0};
    std::atomic<uint64_t> m_reqMark{0};
    std::atomic<uint64_t> m_rspMark{0};
    int32_t m_initCost = 0;
    std::string m_detailCost;
    std::atomic<bool> m_initInfoPending{false};
    bool m_traceOn = false;
    std::string m_enableSeq;
    Json::Value m_traceInfo;
    std::atomic<bool> m_uploadPending{false};
    std::atomic<uint64_t> m_firstFrameTime{0};
    uint32_t m_serverExitCode = 0;
    std::atomic<bool> m_paasReplyDone{false};
    Fundus::CMutex m_errorTextMutex;
    Component::TComPtr<IStreamModifier> m_streamModifier;
    bool m_keyChecked = false;
    bool m_keyMismatch = false;
    bool m_send_block = false;
    bool m_decryptRecv = true;
    std::atomic<bool> m_encryptBroken{false};
    HttpOxTransportStrategy m_transportStrategy;
    HttpOxRecvPolicy m_recvPolicy;
    UdpSocks* m_udpSocks = nullptr;
    void* m_user = nullptr;
    HttpOxTransformatParam m_transformatParam;
    std::map<std::string, std::string> m_paasHeaders;
    HttpOxPaasInfo m_paasInfo;
    CSessionTracer* m_tracer = nullptr;
    bool m_flowEnable = false;
    uint64_t m_lastFlowIn = 0;
    uint64_t m_lastFlowOut = 0;
    std::string m_unlinkInfo;
    bool m_crossFile = false;
    Component::TComPtr<IStreamChecker> m_checker;
    std::atomic<bool> m_aliveCheckOn{true};
    std::atomic<bool> m_aliveSkipOnce{false};
    StreamVerifyInfo* m_verify = nullptr;
    Component::TComPtr<IMessageModifier> m_msgModifier;
    Component::TComPtr<IStreamAdaptor> m_adaptor;
    Fundus::CMutex m_handlerMutex;
    std::vector<IHttpClientEventHandler*> m_eventHandlers;
    std::atomic<long> m_switchRelayId{0}; // the switch relay of the adaptor's events
    std::atomic<uint32_t> m_frameTracks{0}; // bit per track whose frames reach frameProc
};

} // namespace Ostrel::Flumen
