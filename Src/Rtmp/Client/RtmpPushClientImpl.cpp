// The push client's configuration, channel and publishing commands.
#include "Rtmp/Client/RtmpPushClientImpl.h"

#include "Config/SettingRows.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/StreamSource/RtmpPushStreamSource.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Exact value lengths of the configuration ids.
constexpr int handshakeRecordLength = 56;
// The host's buffer must have exactly this length, though only its first 8 bytes are written.
constexpr int statisticFlowLength = 40;

} // namespace

CRtmpPushClientImpl::CRtmpPushClientImpl() = default;

CRtmpPushClientImpl::~CRtmpPushClientImpl()
{
    // The media session owns the source and destroys it with itself.
    m_pushSource.store(nullptr);
    FLUMEN_LOG(logInfo, "[%p], Rtmp client session closed!\n", static_cast<void*>(this));
}

// The rows with a place are stored in members that later steps read. The chunk size and the
// enhanced flag must be set before the connect command, because the set-up that follows reads
// them: the flag decides the connect object, a session option and the metadata's codec id.
int CRtmpPushClientImpl::setConfig(int id, const void* value, int length)
{
    using SettingRows::Row;
#define PUSH_FIELD(member) SETTING_FIELD(CRtmpPushClientImpl, member)
    // The rows without a place are applied by applyOption or below.
    static const Row rows[] = {
        SettingRows::int32Row(RtmpPushClientConfig::chunkSize, "chunkSize", PUSH_FIELD(m_chunkSize)),
        SettingRows::int32Row(RtmpPushClientConfig::sendBuffer, "sendBuffer", PUSH_FIELD(m_sendBufferSize)),
        SettingRows::int32Row(RtmpPushClientConfig::keepAlive, "keepAlive", nullptr),
        SettingRows::flagRow(RtmpPushClientConfig::frameEvents, "frameEvents", PUSH_FIELD(m_option2)),
        SettingRows::flagRow(RtmpPushClientConfig::option14, "option14", PUSH_FIELD(m_option14)),
        SettingRows::recordRow(RtmpPushClientConfig::handshake, "handshake", nullptr, handshakeRecordLength),
        SettingRows::flagRow(RtmpPushClientConfig::abnormalStreamFails, "abnormalStreamFails",
                             PUSH_FIELD(m_abnormalFails)),
        SettingRows::recordRow(RtmpPushClientConfig::clientConfigERTMPProtocol, "clientConfigERTMPProtocol", nullptr,
                               1),
        SettingRows::recordRow(RtmpPushClientConfig::noVerify, "noVerify", nullptr, 1),
    };
#undef PUSH_FIELD
    void* self = static_cast<void*>(this);
    const int applied =
        applyOption(rows, std::size(rows), self, RtmpPushClientConfig::keepAlive, id, value, length);
    // A result of 1 means that the id was recognised but is left to the code below, as for
    // handshake and clientConfigERTMPProtocol. Any other result is final.
    if (applied != 1)
        return applied;
    // Both ids that come this far have rows with a length of at least one byte, 56 and 1.
    const uint8_t byte = *static_cast<const uint8_t*>(value);
    // Goes straight to the parser and is not kept in this object, so it has an effect only once a
    // parser exists.
    if (id == RtmpPushClientConfig::handshake) {
        if (m_rtmp_parse)
            m_rtmp_parse->setOption(0, value, 1);
        return 0;
    }
    // clientConfigERTMPProtocol
    m_enhancedRtmp = byte != 0;
    FLUMEN_LOG(logInfo, "[%p], clientConfigERTMPProtocol config:%d \n", self, byte);
    return 0;
}

// Opens the channel, gives it a send strategy, hands it to the media session and attaches the
// separator. The strategy is set before the session gets the channel, so the session never sees
// the channel without one.
int CRtmpPushClientImpl::create_trans_channel(Memory::TSharedPtr<Tessel::CSock>& sock, bool flag)
{
    void* self = static_cast<void*>(this);
    if (openChannel(sock, flag, "CRtmpPushClientImpl") < 0)
        return -1;
    auto* strategy = new (std::nothrow) Corsa::CTransportStrategy();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], strategy is NULL.\n", self);
        return -1;
    }
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = 0;
    info.mode = Corsa::sendModeQueued;
    // TCP is mapped here directly; other socket types go through getTransType.
    info.transportClass =
        sock->GetType() == Tessel::CSock::SOCK_TYPE_TCP ? Corsa::transportClassStream : getTransType(sock->GetType());
    strategy->init(info);
    Corsa::StreamSendStrategy send;
    send.optionStrategy = Corsa::sendOptionStandard;
    send.maxDataLength = 8192;
    strategy->setTransStrategy(send);
    // The channel keeps the strategy once this succeeds. On failure it still belongs to this
    // method, which deletes it.
    if (m_trans_chn_tcp->setTransStrategyProcessor(strategy) < 0) {
        delete strategy;
        return -1;
    }
    // A missing media session is skipped here and not treated as an error.
    if (m_media_session && m_media_session->setTransport(m_trans_chn_tcp) != 0) {
        FLUMEN_LOG(logError, "[%p], CRtmpPushClientImpl::on_trans_chn_create >>> setTransport failed. \n", self);
        return -1;
    }
    // The empty procedure means that received bytes are not counted, so the push client sends no
    // acknowledgements.
    if (attachSeparator("CRtmpPushClientImpl", Fundus::TFunction1<void, unsigned int>()) < 0)
        return -1;
    // The default of 0 leaves the socket's own send buffer size alone.
    if (m_sendBufferSize > 0)
        m_trans_chn_tcp->setOption("TransportOptSndBuffer", &m_sendBufferSize, 4);
    return 0;
}

// Returns sendCommand's result unchanged, so a caller can see sendFailed as well as -1.
int CRtmpPushClientImpl::sendConnectMsg()
{
    void* self = static_cast<void*>(this);
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], sendConnectMsg failed, m_rtmp_parse:%p \n", self, static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    return sendCommand(
        "connect",
        [&](Corsa::CMediaFrame& frame, double id) {
            Variant args;
            Variant& object = args[0];
            object["app"] = m_app;
            object["type"] = "nonprivate";
            // The key is always present: without a URL its value is null.
            if (m_tcUrl.empty())
                object["tcUrl"] = Variant();
            else
                object["tcUrl"] = m_tcUrl;
            // Announces the codecs by their four-character codes. "hvc1" is the same code that
            // setupMedia later puts into the metadata as a number for H.265.
            if (m_enhancedRtmp) {
                Variant list;
                list.PushToArray(Variant(std::string("avc1")));
                list.PushToArray(Variant(std::string("hvc1")));
                object["fourCcList"] = list;
            }
            const int built = m_rtmp_parse->get_invokeconnect(m_outChannels, rtmpChannelCount, frame,
                                                              rtmpCommandChannel, 0, 0, false, id, args);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], get_invokeconnect failed, ret:%d \n", self, built);
            return built;
        },
        false);
}

// Sends Set Chunk Size, releaseStream, FCPublish and createStream in that order without waiting
// for the answers in between, then creates the media. A failure in one of the three commands ends
// the sequence and is returned as it came.
int CRtmpPushClientImpl::process_invoke_connect_result(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], process_invoke_connect_result failed, m_rtmp_parse:%p \n", self,
                   static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    if (!connectSucceeded(message))
        return -1;
    // An RTMP connection starts with chunks of 128 bytes, so only another size has to be
    // announced. It must go out before media is sent, because config_media cuts packets to the
    // same m_chunkSize.
    if (m_chunkSize != static_cast<int>(rtmpDefaultChunkSize)) {
        const int r = sendMessage([&](Corsa::CMediaFrame& frame) {
            return m_rtmp_parse->get_chunksize(m_outChannels, rtmpChannelCount, frame, static_cast<uint32_t>(m_chunkSize));
        });
        // Only a failed build stops the set-up here; after sendFailed the sequence goes on to the
        // next command.
        if (r < 0 && r != sendFailed) {
            FLUMEN_LOG(logError, "[%p], get_chunksize failed \n", self);
            return -1;
        }
    }
    int r = sendStreamCommand("releaseStream");
    if (r < 0)
        return r;
    r = sendStreamCommand("FCPublish");
    if (r < 0)
        return r;
    r = sendCreateStream(false);
    if (r < 0)
        return r;
    // Does not wait for the createStream answer. It gives the session the means to make the push
    // source, which addMedia and inputData need. Its result does not change what is returned here.
    create_media();
    return 0;
}

int CRtmpPushClientImpl::sendStreamCommand(const char* name)
{
    void* self = static_cast<void*>(this);
    // The name picks the builder: every name other than "releaseStream" is built as FCPublish, so
    // a third command needs its own branch.
    const bool release = std::strcmp(name, "releaseStream") == 0;
    Variant args;
    args[0] = Variant();
    args[1] = m_playpath;
    return sendCommand(
        name,
        [&](Corsa::CMediaFrame& frame, double id) {
            const int built = release ? m_rtmp_parse->get_invoke_release_stream(m_outChannels, rtmpChannelCount, frame,
                                                                                3, 0, 0, false, id, args)
                                      : m_rtmp_parse->get_invoke_FCPublish(m_outChannels, rtmpChannelCount, frame,
                                                                           rtmpCommandChannel, 0, 0, false, id, args);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], %s failed, ret:%d \n", self,
                           release ? "get_invoke_release_stream" : "get_invoke_FCPublish", built);
            return built;
        },
        false);
}

// Stores the new stream id and sends "publish" on that stream. The server's answer arrives in
// process_invoke_onstatus.
int CRtmpPushClientImpl::process_invoke_createstream_result(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], process_invoke_createstream_result failed, m_rtmp_parse:%p \n", self,
                   static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    if (!takeStreamId(message))
        return -1;
    const uint32_t streamId = m_streamId.load();
    return sendCommand(
        "publish",
        [&](Corsa::CMediaFrame& frame, double id) {
            Variant args;
            args[0] = Variant();
            args[1] = m_playpath;
            // The RTMP publishing type for a stream that is passed on without being recorded.
            args[2] = "live";
            const int built = m_rtmp_parse->get_invoke_publish(m_outChannels, rtmpChannelCount, frame,
                                                               rtmpPublishChannel, streamId, 0, false, id, args);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], get_invoke_publish failed, ret:%d \n", self, built);
            return built;
        },
        false);
}

// Only "NetStream.Publish.Start" counts as success and every other code returns -1, while the pull
// client accepts codes it does not know.
int CRtmpPushClientImpl::process_invoke_onstatus(Variant& message)
{
    void* self = static_cast<void*>(this);
    std::string code;
    if (!statusCode(message, "onstatus message", code))
        return -1;
    if (code != "NetStream.Publish.Start") {
        FLUMEN_LOG(logError, "[%p], onstatus message failed, code: %s\n", self, redactForLog(code).c_str());
        return -1;
    }
    // A publisher hears nothing more from the server: no silence limit.
    stopKeepAlive();
    // The push client is ready only once the server has accepted the publish; the pull client
    // reports it right after createStream.
    notify_owner(RtmpClientMessage::ready);
    return 0;
}

// Answers the server's bandwidth check with a result that carries a running number. The first
// check sends 0 with 0 * 22.0 = 0, the third sends 2 with 2 * 22.0 = 44.
int CRtmpPushClientImpl::process_invoke_onbwcheck(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], process_invoke_onbwcheck failed, m_rtmp_parse:%p \n", self,
                   static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    // The answer must carry the id of the request, or the server could not match the two. The id
    // is read as an int and widened to the double that the builder takes.
    const double requestId = static_cast<double>(static_cast<int>(message["invoke"]["id"]));
    // fetch_add returns the value before the increment, so the numbering starts with the member's
    // current value and no two checks share a number.
    const uint32_t n = m_bwCheckCount.fetch_add(1);
    const int r = sendMessage([&](Corsa::CMediaFrame& frame) {
        Variant args;
        args[0] = Variant();
        args[1] = static_cast<int32_t>(n);
        const int built = m_rtmp_parse->get_invoke_result(m_outChannels, rtmpChannelCount, frame, rtmpCommandChannel, 0,
                                                          n * 22.0, false, requestId, args);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], process_invoke_onbwcheck failed, ret:%d \n", self, built);
        return built;
    });
    // A failed send is reported as 0, so it does not count as a failed message; only a failed
    // build gives -1.
    return r < 0 && r != sendFailed ? -1 : 0;
}

// Adds the bytes of the send statistics to m_flowBytes. Other event types return 0, as do
// statistics of another kind or with too little data; only a missing parameter is an error.
int CRtmpPushClientImpl::onOtherEvent(int type, const Corsa::EventParameter* param)
{
    if (type != Corsa::mediaEventSendStatistics)
        return 0;
    if (!param) {
        FLUMEN_LOG(logError, "[%p], invalid event parameter\n", static_cast<void*>(this));
        return -1;
    }
    // The count sits at offset 8 and takes 4 bytes, hence the minimum of 12.
    if (param->kind == Corsa::eventKindSendStatistics && param->data && param->length >= 12) {
        uint32_t bytes = 0;
        // Copied instead of read through a cast pointer, so the data needs no alignment.
        std::memcpy(&bytes, static_cast<const uint8_t*>(param->data) + 8, sizeof bytes);
        m_flowBytes += bytes;
    }
    return 0;
}

// Returns the bytes counted since the previous successful call. If events added 1500 and 2500, the
// first call gives 4000 and a second one straight after it gives 0.
int CRtmpPushClientImpl::GetStatisticInfo(int type, void* buffer, int length)
{
    void* self = static_cast<void*>(this);
    if (!buffer) {
        FLUMEN_LOG(logError, "[%p], GetStatisticInfo args invalid \n", self);
        return -1;
    }
    if (type != StatisticFlow) {
        FLUMEN_LOG(logError, "[%p], unsupport StatisticType:%d\n", self, type);
        return -1;
    }
    if (length != statisticFlowLength) {
        FLUMEN_LOG(logError, "[%p], GetStatisticInfo args invalid \n", self);
        return -1;
    }
    // Reads and clears in one step, so bytes added by another thread at the same moment land in
    // this result or in the next. It stands after all the checks, so a refused call does not clear
    // the counter.
    const uint64_t bytes = m_flowBytes.exchange(0);
    std::memcpy(buffer, &bytes, sizeof bytes);
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], get StatisticFlow %llu\n", self, static_cast<unsigned long long>(bytes));
    return 0;
}

} // namespace Ostrel::Flumen
