#pragma once
// One RTMP connection of the server: handshake, the command dispatch, one
// stream per connection (a play of a live channel or a recording, or a
// publish into the host's sink) and the media session behind it.
//
// Threads: the transport channel's callbacks and the command handlers run
// on the connection's reactor thread; the media session's events come from
// source threads; destroy_session may come from the manager or a host
// thread. The state mutex orders those against the input path. The manager
// alone deletes the object, seconds after destroy_session.

#include "Component/ComPtr.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Codec/ParameterSets.h"
#include "Flumen/Export.h"
#include "Flumen/IRtmpSvr.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtmp/Protocol/RtmpParser.h"
#include "Rtmp/Server/RtmpSessionRecords.h"
#include "Tessel/Sock.h"
#include "Rtmp/Utils/Variant.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Corsa {
class CMediaSession;
class CTransportChannelInterleave;
class CTransportStrategy;
class IMediaAdapter;
} // namespace Corsa

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

class CRtmpRspParser;
class CRtmpSeparator;
class IStreamSink;

class FLUMEN_INTERNAL CRtmpSvrSession : public Corsa::IMediaEventObserver {
public:
    static constexpr uint32_t channelCount = 320;
    static constexpr uint32_t firstStreamChannel = 20;
    static constexpr uint32_t replyFrameSize = 4096;
    static constexpr uint32_t playChunkSize = 4096;
    static constexpr uint32_t paramSetCapacity = 512;
    static constexpr uint32_t maxWinAckSize = 4194304;
    static constexpr uint32_t maxChunkSize = 65535;
    // How long a refused publisher may go on sending before the close.
    static constexpr uint64_t refusalLingerMs = 2000;
    // An acknowledgement's body: the sequence number, 4 bytes.
    static constexpr size_t ackSize = 4;

    struct RtmpStreamInfo {
        Corsa::CMediaSession* media_session = nullptr;
        bool attached = false;
        Fundus::CRecursiveMutex mutex;
        uint32_t streamId = 1;
        uint32_t chunkSize = 128;
        std::string streamName;
        std::string requestUrl;
        uint32_t audioChannel = 0;
        uint32_t videoChannel = 0;
        IStreamSink* m_stream_sink = nullptr;
        std::string publishName;
        // The chunk stream of the "publish": a later refusal goes there.
        uint32_t publishChannel = 0;
    };

    explicit CRtmpSvrSession(IRtmpSessionManager* manager);
    ~CRtmpSvrSession() override;

    int init(Memory::TSharedPtr<Tessel::CSock>& sock, const RtmpSessionConfig* config);
    void destroy_session();

    int state();
    // Whether "connect" has been answered: the intake deadline from accept
    // covers the handshake and the connect.
    bool connected() const { return m_connected.load(); }
    // When a connected session must have played or published (monotonic ms).
    uint64_t streamDueMs() const { return m_streamDueMs.load(); }
    // Whether a play or a publish has been accepted.
    bool streamStarted() const { return m_streamStarted.load(); }
    int urlType() const { return m_urlType.load(); }
    std::string requestUrl();
    Corsa::CMediaSession* mediaSession() const { return m_stream.media_session; }
    // Bytes the media session has sent since the previous call.
    uint64_t takeStatisticBytes();

    // Media side (media session observer).
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    int onOtherEvent(int type, const Corsa::EventParameter* param) override;

private:
    // Connection side.
    void on_request(const Corsa::CMediaFrame& frame);
    void on_exception(int code);
    void on_session_exit();
    void deal_request(uint8_t type, Variant& request);
    int process_invoke(Variant& request);
    int process_invoke_connect(Variant& request);
    int process_invoke_createstream(Variant& request);
    int process_winacksize(Variant& request);
    int process_chunksize(Variant& request);
    int process_usrctrl(Variant& request);
    int send_rtmpmessage(const Corsa::CMediaFrame& frame);
    void notify_flow_info(bool end);
    int takeChunkId();

    // Stream commands.
    int process_invoke_play(Variant& request);
    int process_invoke_pause(Variant& request);
    int process_invoke_seek(Variant& request);
    int process_invoke_getstreamlength(Variant& request);
    int process_invoke_starttransmit(Variant& request);
    int process_invoke_publish(Variant& request);
    int process_invoke_releaseStream(Variant& request);
    int process_invoke_FCPublish(Variant& request);
    // The stream name passes the token service; false refuses it.
    bool checkStreamName(std::string& name);
    // Tells the peer why its play or publish is refused ("onStatus" at level
    // "error"), so that it shows more than a closed connection; -1, which
    // ends the session (queued replies still leave first).
    int refuseStream(Variant& request, const char* code, const char* description);
    bool sendRefusal(uint32_t channelId, uint32_t streamId, double transactionId, const char* code,
                     const char* description);
    int restartAt(double positionMs);
    // A play or publish was accepted: the stream deadline is met and the
    // peer's messages may use the server's whole share.
    void markStreamStarted();

    // Media side.
    int create_stream(const std::string& name, int urlType);
    void release_media_session();
    int signal_attached_to_stream(uint32_t streamId);
    int signal_seek(uint32_t streamId, double positionMs);
    int signal_stream_completed();
    int create_sinkStream(const std::string& name);
    int onSinkEvent(int type, const Corsa::TransformatParameter* param);
    // The host's sink cannot keep what is published: the publisher is told,
    // its media are dropped, and the manager closes the session once the
    // publisher had the time to read why (the sink is in a call).
    void failPublish();
    void onPublishStream(int mediaIndex, Corsa::CMediaFrame& frame);
    int attachSdp(const Corsa::TransformatParameterEx& param);
    int failSdpEvent(int type);
    // The session ends through the manager: for calls from the media side,
    // which must not destroy what called them.
    void requestClose();
    // Reply messages go out one at a time through one frame: a failed build
    // or send is logged and stops the series.
    bool prepareReplyFrame(Corsa::CMediaFrame& frame);
    bool sendBuilt(Corsa::CMediaFrame& frame, int built, const char* error);
    // A play and a seek both end with the start notice, the sample access,
    // the data start (recordings, seeks) and then the stream headers.
    int sendPlayStart(Corsa::CMediaFrame& frame, uint32_t streamId, bool absolute, bool dataStart, double position,
                      bool metaAbsolute, uint32_t metaChannel);
    // Both signalling tables end with the metadata and the sequence headers.
    int sendStreamHeaders(Corsa::CMediaFrame& frame, uint32_t streamId, double timestamp, bool metaAbsolute,
                          uint32_t metaChannel);
    bool parameterSetsReady();
    int release_available_av_channel(int id);

    bool m_handshake_done = false;
    std::atomic<bool> m_connected{false};
    std::atomic<uint64_t> m_streamDueMs{0};
    std::atomic<bool> m_streamStarted{false};
    Corsa::CTransportChannelInterleave* m_trans_channel = nullptr;
    IRtmpSessionManager* m_manager;
    CRtmpRspParser* m_rtmp_parse = nullptr;
    CRtmpSeparator* m_sep = nullptr;
    uint8_t m_chunk_ids[channelCount - firstStreamChannel] = {};
    std::string m_session_id;
    Corsa::CTransportStrategy* m_transportStragegy = nullptr;
    bool m_media_adapter = false;
    Corsa::H264KeyInfo m_h264info;
    Corsa::H265KeyInfo m_h265info;
    uint32_t m_audioSample = 0;
    // The played stream's parameter sets back to back (SPS, PPS, and VPS
    // for H.265), as long as they are: the key infos point into it.
    std::vector<uint8_t> m_paramSets;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    double m_duration = 0.0;
    // The played stream's SDP: a seek hands it on again, so that the
    // converters restart their clocks at the new position.
    std::string m_sdpText;
    RtmpStreamInfo m_stream;
    CRtmpOutChannels m_rtmp_chns;
    Fundus::CMutex m_stateMutex;
    int m_state = RtmpSessionState::active;
    std::atomic<int> m_urlType{RtmpUrlType::none};
    RtmpSessionConfig m_config;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    int m_sockHandle = -1;
    Component::TComPtr<IRtmpSvrSessionObserver> m_observer;
    bool m_flowSubscribed = false;
    uint64_t m_lastObserverBytes = 0;
    // Orders the reports: none after the last one (the end flag).
    Fundus::CMutex m_flowMutex;
    bool m_flowEnded = false;
    uint64_t m_lastStatBytes = 0;
    Fundus::CMutex m_urlMutex;
    // The connection's socket: closed when the session ends, not seconds
    // later when the manager deletes the session.
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    // The channel has the socket and closes it at its own end.
    bool m_channelOwnsSock = false;
    // The peer has been told why its stream ends (said once); a refused
    // publisher's media are dropped from then on.
    std::atomic<bool> m_streamRefused{false};
};

} // namespace Ostrel::Flumen
