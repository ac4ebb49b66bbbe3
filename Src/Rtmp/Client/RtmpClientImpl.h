#pragma once

#include "Config/SettingRows.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/RtmpClientTypes.h"
#include "FlumenLog.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Rtmp/Protocol/RtmpParser.h"
#include "Rtmp/Utils/RtmpUrlParser.h"
#include "Rtmp/Utils/Variant.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"
#include "Util/CloseTally.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace Corsa {
class CMediaSession;
class CTransportChannelInterleave;
} // namespace Corsa

namespace Ostrel::Flumen {

class CRtmpReqParser;
class CRtmpSeparator;
class CSessionAliveTimer;

// What one outgoing RTMP connection needs whatever it does: URL, TCP or TLS
// connect, handshake, command dispatch, pending commands, keep-alive and the
// ordered teardown. The pull and the push client derive from it and supply
// the transport channel, "connect" and the answers that differ.
//
// Threads: init, close and the subclasses' host operations run on the
// host's threads; socket, channel, timer and message callbacks on reactor
// threads. Building and sending a message (codec, chunk-stream states,
// transaction counter, pending commands) happens under the send mutex, so
// a host call and a reactor callback never build at once.
//
// Life: the owner calls close (once); the object deletes itself on the
// reactor when its own closing message and its timer's have arrived.
class FLUMEN_INTERNAL CRtmpClientImpl : public Corsa::IMediaEventObserver, public Tessel::CNetHandler {
public:
    static constexpr long connectTimeoutUs = 5000000;
    static constexpr int defaultKeepAliveSeconds = 10;
    static constexpr uint32_t frameBytes = rtmpWorkBufferSize;
    // Peer chunk sizes the separator's receive buffer can hold.
    static constexpr uint32_t maxPeerChunkSize = 262144;

    static constexpr unsigned int msgClosed = 1;

    CRtmpClientImpl();
    ~CRtmpClientImpl() override;

    int init(const char* url, long ownerId, int socketType, const Memory::TSharedPtr<Tessel::CSock>& sock);
    void close();
    void markClosed() { m_closed.store(1); }
    bool isClosed() const { return m_closed.load() == 1; }
    // Passes through the owner mutex once, so that a notification being
    // posted finishes before the teardown starts.
    void syncOwner() { Fundus::CGuard guard(m_ownerMutex); }

    int send_rtmpmessage(const Corsa::CMediaFrame& frame);
    void notify_owner(unsigned int code);
    void do_exception_callback(int code);
    void parse_command(const Corsa::CMediaFrame& frame);

    int handle_output(int fd) override;
    int handle_exception(int fd) override;
    int handle_output_timeout(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

    // rtmps trust settings (before init).
    void setCaFile(const std::string& path) { m_caFile = path; }
    void setNoVerify(bool off) { m_noVerify = off; }
    void setKeepAliveSeconds(int seconds) { m_keepAliveSeconds = seconds; }
    CRtmpReqParser* codec() const { return m_rtmp_parse; }

protected:
    // One setConfig option. The rtmps trust file and certificate check and
    // the keep-alive seconds (`keepAliveId`) are taken alike by both
    // clients; the other ids are the client's `rows`, stored in `owner`.
    // 0 stored, -1 refused, 1 checked but left to the client (a row
    // without a place).
    int applyOption(const SettingRows::Row* rows, size_t count, void* owner, int keepAliveId, int id,
                    const void* value, int length);

    virtual int create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag) = 0;
    virtual int sendConnectMsg() = 0;
    virtual int process_invoke_connect_result(Variant& message) = 0;
    virtual int process_invoke_createstream_result(Variant& message) = 0;
    virtual int process_invoke_onstatus(Variant& message) = 0;
    virtual int process_invoke_onbwcheck(Variant& message);
    virtual int process_peerbandwidth(Variant& message);

    // One command: numbered from the transaction counter, built by `build`
    // (which gets the fresh frame and the transaction id), entered as
    // `name` into the pending commands and sent. The builder's result when
    // it fails, else 0, or sendFailed when `checkSend` and the send failed.
    template <class Build>
    int sendCommand(const char* name, Build&& build, bool checkSend = true);
    // A message without a transaction id (control, data): 0, the builder's
    // result when it failed, or sendFailed.
    static constexpr int sendFailed = -2;
    template <class Build>
    int sendMessage(Build&& build);

    // The connect steps both clients share. openChannel makes (once) the
    // interleaved channel over `sock` with our command and exception
    // callbacks; attachSeparator gives it the RTMP separator (once), with
    // `received` told every received byte count when set; `who` names the
    // client in the error lines.
    int openChannel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag, const char* who);
    int attachSeparator(const char* who, const Fundus::TFunction1<void, unsigned int>& received);
    // The "connect" answer is "NetConnection.Connect.Success"; false after
    // the error line.
    bool connectSucceeded(Variant& message);
    // "createStream" on the command chunk stream (sendCommand's result).
    int sendCreateStream(bool checkSend);

    // Stops the keep-alive check (play or publish started).
    void stopKeepAlive();
    // The stream id of a "createStream" answer (element 1 of its
    // parameters, a number) into m_streamId; false after the error line.
    bool takeStreamId(Variant& message);
    // The information object of a "_result" or "onStatus": element 1 of the
    // parameters when it is a map with a text "code"; false after `what`'s
    // error line.
    bool statusCode(Variant& message, const char* what, std::string& code);
    static bool isNumber(const Variant& value);
    static bool nameOnlyNotice(Variant& message);

    int performhandshake(const uint8_t* data, uint32_t length);
    int deal_response(uint8_t type, Variant& message);
    int sendDeleteStreamMsg();
    void keep_Alive_Timeout();

    int process_invoke(Variant& message);
    int process_invoke_result(Variant& message);
    int process_invoke_onBWDone(Variant& message);
    int process_invoke_error(Variant& message);
    int process_invoke_close(Variant& message);
    int process_winacksize(Variant& message);
    int process_chunksize(Variant& message);
    int process_usrctrl(Variant& message);
    int process_ping_request(Variant& message);

    // Guards m_owner_id and the creation of the keep-alive timer.
    Fundus::CMutex m_ownerMutex;
    long m_owner_id = 0;
    Memory::TSharedPtr<Tessel::CSock> m_sock;
    int m_sockType = 0;
    Corsa::CTransportChannelInterleave* m_trans_chn_tcp = nullptr;
    CRtmpReqParser* m_rtmp_parse = nullptr;
    Corsa::CMediaSession* m_media_session = nullptr;
    bool m_handshakeCompleted = false;
    Fundus::CRecursiveMutex m_sendMutex;
    CRtmpOutChannels m_outChannels;
    CRtmpSeparator* m_separator = nullptr;
    uint32_t m_transactionId = 0;
    std::map<uint32_t, std::string> m_pending;
    std::atomic<uint32_t> m_bwCheckCount{0};
    int m_proto = RtmpScheme::none;
    std::string m_ip;
    uint16_t m_port = 0;
    std::string m_app;
    std::string m_playpath;
    std::string m_tcUrl;
    std::atomic<uint32_t> m_streamId{0};
    std::atomic<int> m_closed{0};
    CSessionAliveTimer* m_aliveTimer = nullptr;
    long m_aliveTimerId = 0;
    int m_keepAliveSeconds = defaultKeepAliveSeconds;
    std::atomic<uint64_t> m_lastRecvMs{0};
    CCloseTally m_closeTally;
    std::string m_caFile;
    bool m_noVerify = false;
    // Callbacks of the channel run on its own reactor thread: the teardown
    // closes this gate (waiting for a running one) before the object goes.
    Fundus::CRecursiveMutex m_gateMutex;
    bool m_gateOpen = true;
};

template <class Build>
int CRtmpClientImpl::sendCommand(const char* name, Build&& build, bool checkSend)
{
    Fundus::CGuard guard(m_sendMutex);
    Corsa::CMediaFrame frame(frameBytes);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    const uint32_t id = ++m_transactionId;
    int r = build(frame, static_cast<double>(id));
    if (r < 0)
        return r;
    m_pending[id] = name;
    r = send_rtmpmessage(frame);
    return checkSend ? (r < 0 ? sendFailed : 0) : 0;
}

template <class Build>
int CRtmpClientImpl::sendMessage(Build&& build)
{
    Fundus::CGuard guard(m_sendMutex);
    Corsa::CMediaFrame frame(frameBytes);
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], media frame alloc failed \n", static_cast<void*>(this));
        return -1;
    }
    int r = build(frame);
    if (r < 0)
        return r;
    return send_rtmpmessage(frame) < 0 ? sendFailed : 0;
}

} // namespace Ostrel::Flumen
