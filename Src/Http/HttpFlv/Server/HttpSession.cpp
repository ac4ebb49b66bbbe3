/*
 * Serves FLV to one player over one connection, as a plain HTTP reply or as WebSocket frames. init
 * gives the socket to a transport channel and cuts the bytes already read into requests;
 * on_request answers or upgrades them and createStream opens a media session. Once the source is
 * described, onSdpEvent calls setupMedia, which configures the tracks, sends the reply head and
 * starts the media behind it. A refused request gets its error reply and then destroy_session,
 * while a failure inside a stream event goes through closePath, which leaves the ending to the
 * manager. m_state and m_corsLines are shared between threads, each under its own mutex.
 */
#include "Http/HttpFlv/Server/HttpSession.h"

#include "Component/Component.h"
#include "Corsa/Sdp/SdpHelper.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Corsa/Session/TransportStrategy.h"
#include "Flumen/HttpOxHostInterfaces.h"
#include "FlumenLog.h"
#include "Http/HttpFlv/MediaAdapter/HttpFlvMediaAdapter.h"
#include "Http/HttpFlv/Server/FlvWebSocketReader.h"
#include "Http/HttpFlv/StreamSource/HttpFlvLiveStreamSource.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpSeparator.h"
#include "MediaAdapter/MediaAdapterFactory.h"
#include "Rtsp/RtspDefs.h"
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"
#include "Http/Protocol/HttpStatus.h"
#include "Rtsp/TransformatFactory.h"
#include "Tessel/PostTask.h"
#include "Tessel/Sock.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace Ostrel::Flumen {

namespace {

constexpr int videoTrack = 0;
constexpr int audioTrack = 1;
// The event number onOtherEvent acts on; other numbers pass through there with a return of 0.
constexpr int flowTickEvent = 25;

bool containsNoCase(const std::string& text, const char* word)
{
    const size_t n = std::strlen(word);
    auto it = std::search(text.begin(), text.end(), word, word + n, [](char a, char b) {
        // tolower is undefined for negative values, and a request byte above 127 is negative where
        // char is signed, hence the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

std::string logText(const std::string& request)
{
    LogRedactOptions options;
    options.maxLength = 2048;
    return redactForLog(request, options);
}

} // namespace

bool httpFlvCorsOf(const HttpFlvCorsOrigins& text, CCorsPolicy& out)
{
    // strnlen stops at the array's end. With no NUL inside, n equals the array size, the && ends
    // the test before parse runs, and out is not touched.
    const size_t n = strnlen(text.origins, sizeof text.origins);
    return n < sizeof text.origins &&
           CCorsPolicy::parse(std::string_view(text.origins, n), out) == CorsSettingError::ok;
}

CHttpSession::CHttpSession(IHttpSessionManager* manager) : m_manager(manager)
{
    // The observer may be absent, so createStream and reportFlowInfo test the pointer before use.
    m_flowObserver = Component::getComponentInstance<IHttpFlvSessionObserver>(Component::ClassID::local,
                                                                              Component::ServerInfo::none);
    FLUMEN_LOG(logInfo, "[%p], create http session \n", static_cast<void*>(this));
}

CHttpSession::~CHttpSession()
{
    // The media session lets go of the channel before the channel goes.
    if (m_mediaSession) {
        m_mediaSession->setTransport(nullptr, nullptr);
        Corsa::CMediaSession::destroy(m_mediaSession);
    }
    if (m_transport)
        m_transport->destroy();
    FLUMEN_LOG(logInfo, "[%p], destroy http session\n", static_cast<void*>(this));
}

int CHttpSession::state()
{
    // closePath and destroy_session write the state under this same mutex, possibly from another
    // thread.
    Fundus::CGuard guard(m_stateMutex);
    return m_state;
}

int CHttpSession::init(Memory::TSharedPtr<Tessel::CSock>& sock, const HttpFlvSvrConfig& settings, const char* buf,
                       int len)
{
    // A nonzero handle marks an earlier init. The repeat returns 0 and the first socket stays in
    // place.
    if (m_sockHandle != 0) {
        FLUMEN_LOG(logWarn, "[%p], session already init! \n", static_cast<void*>(this));
        return 0;
    }
    char idText[24];
    std::snprintf(idText, sizeof idText, "%lu", static_cast<unsigned long>(sessionId()));
    m_sessionIdText = idText;
    m_notifier = createMessageNotifier(m_sessionIdText, Component::ClassID::local, Component::ServerInfo::none);
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], invalid args \n", static_cast<void*>(this));
        // A failed init ends the session as any other failure does: destroy_session hands it to
        // the manager's collect, so by the time the caller sees -1 the session is already
        // collected.
        on_session_exit();
        return -1;
    }
    m_settings = settings;
    // The server checked the text when it was set; the default stays otherwise.
    httpFlvCorsOf(settings.cors, m_cors);
    {
        // No request has named an origin yet, so the lines are built for an empty one. expire can
        // already send a reply from them.
        Fundus::CGuard guard(m_corsMutex);
        m_corsLines = m_cors.replyHeaders(std::string_view());
    }
    m_sockType = sock->GetType();
    m_sockHandle = sock->GetHandle();
    m_sock = sock;
    if (!m_transport)
        m_transport = Corsa::CTransportChannelInterleave::create();
    if (!m_transport) {
        FLUMEN_LOG(logError, "[%p], transport create failed \n", static_cast<void*>(this));
        on_session_exit();
        return -1;
    }
    // Both callbacks are set before the channel gets the socket further down, so that no request
    // or socket error arrives without a receiver.
    m_transport->setCommandCallback(Corsa::ChannelCommandProc(&CHttpSession::on_request, this));
    m_transport->setExceptionCallback(Corsa::ChannelExceptionProc(&CHttpSession::on_exception, this));
    // A player sends one request and then nothing for as long as it plays:
    // the separator keeps no buffer or frame table while no byte is held.
    auto* separator = new (std::nothrow) CHttpSeparator(true);
    if (!separator) {
        FLUMEN_LOG(logError, "[%p], new CHttpSeparator() failed \n", static_cast<void*>(this));
        on_session_exit();
        return -1;
    }
    // The bytes already read are cut before the channel reads more, so the
    // separator has one user at a time.
    std::vector<Corsa::CMediaFrame> requests;
    if (buf && len > 0) {
        // The intake's bytes go in at once; a request the whole-message
        // buffer cannot hold is refused below, as before.
        if (static_cast<uint32_t>(len) < Corsa::IStreamSeparator::defaultBufLen)
            separator->setMemSize(std::max<uint32_t>(CHttpSeparator::initialBufLen, static_cast<uint32_t>(len) + 1));
        int room = 0;
        uint8_t* at = separator->getBuffer(room);
        // At least one byte more than the data must be free: 300 bytes pass with a room of 301 but
        // not with 300. That is why the size asked for above is len + 1.
        if (!at || room <= len) {
            FLUMEN_LOG_LIMITED(logError, "[%p], init request too long, left buf len:%d, data len:%d.\n",
                               static_cast<void*>(this), room, len);
            // Until setStreamSeparator succeeds the separator belongs to this method, so the
            // failure paths up to there delete it themselves.
            delete separator;
            on_session_exit();
            return -1;
        }
        std::memcpy(at, buf, static_cast<size_t>(len));
        if (separator->separate(static_cast<unsigned>(len)) < 0) {
            // Whatever a stranger sent instead of a request: its bytes only at debug.
            FLUMEN_LOG_LIMITED(logWarn, "[%p], separate request failed\n", static_cast<void*>(this));
            FLUMEN_LOG_LIMITED(logDebug, "[%p], separate request failed, preReadbuf:%s\n", static_cast<void*>(this),
                               logText(std::string(buf, static_cast<size_t>(len))).c_str());
            delete separator;
            on_session_exit();
            return -1;
        }
        int count = 0;
        Corsa::IStreamSeparator::SeparatorFrame* frames = separator->getFrames(count);
        for (int i = 0; i < count; ++i)
            requests.push_back(frames[i].frame);
        // Comes after the loop, because frames points at memory obtained from the separator.
        separator->releaseWhenIdle();
    }
    if (m_transport->setStreamSeparator(separator, true) != 0) {
        FLUMEN_LOG(logError, "[%p], setStreamSeparator failed \n", static_cast<void*>(this));
        delete separator;
        on_session_exit();
        return -1;
    }
    if (m_settings.sndBuffer > 0)
        m_transport->setOption("TransportOptSndBuffer", &m_settings.sndBuffer, sizeof m_settings.sndBuffer);
    // Last step of the wiring: callbacks, separator and send buffer option are in place before the
    // channel can read from the socket.
    if (m_transport->setInterleaveChannelSock(sock, true) != 0) {
        FLUMEN_LOG_LIMITED(logError, "[%p], transport refused the socket \n", static_cast<void*>(this));
        on_session_exit();
        return -1;
    }
    // The requests read before the channel took the socket are answered on
    // the channel's own thread, as the later ones are: a start (the stream
    // described, its GOP sent) would otherwise hold up the intake of every
    // other connection. The task runs before the channel's close, and the
    // manager deletes a session only seconds after that.
    auto answer = [this, requests](Tessel::CNetHandler*) {
        for (const auto& request : requests) {
            // An earlier request of the batch may have ended the session, for example by refused
            // framing; the ones behind it are then dropped.
            if (state() != HttpSessionState::running)
                break;
            on_request(request);
        }
    };
    // If the task cannot be posted, the requests are answered here on the caller's thread rather
    // than lost.
    if (!requests.empty() && Tessel::PostTask(m_transport->GetID(), answer) < 0)
        answer(nullptr);
    // 0 means the channel has the socket, not that a request was served; a request refused in
    // answer shows in state() instead.
    return 0;
}

// Reached from init's posted task and as the channel's command callback. The order of the checks
// matters: framing is judged on the raw bytes before anything is parsed, and a preflight is
// answered before any CORS lines are stored or a stream is opened.
void CHttpSession::on_request(const Corsa::CMediaFrame& request)
{
    if (!request.valid() || !request.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], invalid args \n", static_cast<void*>(this));
        on_session_exit();
        return;
    }
    if (m_webSocket) {
        // After the upgrade the reader takes every byte; nothing comes here.
        FLUMEN_LOG(logError, "[%p], websocket Unsupported more request!! \n", static_cast<void*>(this));
        send_response(httpStatusBadRequest);
        return;
    }
    // The length comes from the frame, so the bytes need no terminating NUL.
    const std::string text(reinterpret_cast<const char*>(request.getBuffer()), request.size());
    // A body that could be read two ways: the separator cuts nothing after it.
    if (CHttpSeparator::refusedFraming(request.getBuffer(), static_cast<uint32_t>(request.size()))) {
        FLUMEN_LOG(logWarn, "[%p], request framing refused \n", static_cast<void*>(this));
        send_response(httpStatusBadRequest);
        on_session_exit();
        return;
    }
    CHttpMsgParser parser;
    // Stays empty when the request does not parse. The request still goes on, and createStream
    // then passes the URL map an empty url beside the raw text.
    std::string target;
    if (parser.parse(text) == 0)
        parser.getField("Uri", target);
    FLUMEN_LOG(logInfo, "[%p], content: %s, Recv request: %s \n", static_cast<void*>(this),
               redactUrlForLog(target).c_str(), logText(text).c_str());
    const std::string& origin = parser.head().origin;
    if (parser.head().method == "OPTIONS") {
        sendPreflight(origin);
        return;
    }
    const std::string lines = m_cors.replyHeaders(origin);
    {
        // The lines are built before the lock, which covers just the assignment; send_response
        // copies them out under the same mutex.
        Fundus::CGuard guard(m_corsMutex);
        m_corsLines = lines;
    }
    if (containsNoCase(text, "Upgrade: websocket")) {
        // The 101 is built here but not sent. setupMedia sends it once the media plays, so a
        // stream that fails before that can still be answered with a plain HTTP 404 or 403.
        if (getUpgradeResponse(text.c_str(), lines, m_upgradeReply) != 0) {
            FLUMEN_LOG(logError, "[%p], getUpgradeResponse fail \n", static_cast<void*>(this));
            send_response(httpStatusNotFound);
            on_session_exit();
            return;
        }
        m_webSocket = true;
        // From now on the player speaks WebSocket frames, not HTTP.
        auto* reader = new (std::nothrow) CFlvWebSocketReader();
        if (!reader || m_transport->setStreamSeparator(reader, true) != 0) {
            // Covers both failures, as deleting a null reader does nothing. After a successful
            // hand-over the channel owns the reader and it is not deleted here.
            delete reader;
            FLUMEN_LOG(logError, "[%p], setStreamSeparator failed \n", static_cast<void*>(this));
            send_response(httpStatusNotFound);
            on_session_exit();
            return;
        }
        reader->setControlProc(CFlvWebSocketReader::ControlProc(&CHttpSession::on_control, this));
    }
    // Sent before createStream, so a session is announced even when the URL map goes on to refuse
    // it.
    if (m_notifier) {
        std::string host;
        parser.getField("Host", host);
        Json::Value info(Json::objectValue);
        info["protocol"] = "flv";
        info["inInfo"]["sessionID"] = m_sessionIdText;
        info["inInfo"]["sessionUrl"] = host + target;
        m_notifier->notifySessionInfo(info);
    }
    if (createStream(target, text) < 0) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], createStream failed \n", static_cast<void*>(this));
        // m_refusal is 404 unless createStream changed it to 403. The reply has to be handed to
        // the channel before the exit, because destroy_session tells the channel to finish.
        send_response(m_refusal);
        on_session_exit();
    }
}

// Handles the WebSocket control frames the reader passes on. A ping leaves the session running; a
// close, or any other event, sends a close frame and ends it.
void CHttpSession::on_control(int event, const uint8_t* payload, int length)
{
    if (event == CFlvWebSocketReader::controlPing) {
        // The WebSocket protocol requires a pong to carry the payload of the ping it answers.
        m_transport->sendCommand(makeServerControlFrame(webSocketPongFinal, payload, static_cast<size_t>(length)));
        return;
    }
    if (event == CFlvWebSocketReader::controlClose) {
        // Echo the status code the player sent, if any.
        m_transport->sendFinalCommand(makeServerControlFrame(webSocketCloseFinal, payload, length >= 2 ? 2 : 0));
        FLUMEN_LOG(logInfo, "[%p], websocket closed by peer \n", static_cast<void*>(this));
    } else {
        m_transport->sendFinalCommand(makeServerControlFrame(webSocketCloseFinal, payload, static_cast<size_t>(length)));
        FLUMEN_LOG(logWarn, "[%p], websocket framing error, closing \n", static_cast<void*>(this));
    }
    destroy_session();
}

int CHttpSession::createStream(const std::string& url, const std::string& request)
{
    // One stream per connection: a second GET while the first one plays gets -1 here, and
    // on_request answers it with m_refusal and ends the session.
    if (m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], media_session had been malloc\n", static_cast<void*>(this));
        return -1;
    }
    // Passing this makes the session the observer, so the stream's events arrive in onSdpEvent and
    // onOtherEvent. When a later step fails, the media session stays in the member and the
    // destructor frees it.
    m_mediaSession = Corsa::CMediaSession::create(this);
    if (!m_mediaSession) {
        FLUMEN_LOG(logError, "[%p], media_session malloc failed \n", static_cast<void*>(this));
        return -1;
    }
    HttpFlvUrlMapOut out;
    if (!m_settings.urlMap.empty()) {
        HttpFlvUrlMapIn in;
        in.url = url.c_str();
        in.request = request.c_str();
        std::string mapped;
        // The host sees both the target and the whole request text. Any negative result refuses
        // the player, but HttpFlvUrlForbidden alone turns the answer into 403; the others keep
        // 404.
        const int32_t mappedResult = m_settings.urlMap(in, mapped, out);
        if (mappedResult < 0) {
            FLUMEN_LOG_LIMITED(logError, "[%p], urlmap failed \n", static_cast<void*>(this));
            if (mappedResult == HttpFlvUrlForbidden)
                m_refusal = httpStatusForbidden;
            return -1;
        }
        // A map that succeeds without writing a URL accepts the player's own target unchanged.
        m_url = mapped.empty() ? url : mapped;
    } else {
        m_url = url;
    }
    m_urlType = static_cast<uint8_t>(out.urlType);
    // A host can also refuse by returning success with the type unknown; the player then gets 404.
    // Without a map, the type is the one a fresh HttpFlvUrlMapOut holds.
    if (m_urlType == HttpFlvUrlType::unknown) {
        FLUMEN_LOG(logWarn, "[%p], unknown urltype, url[%s] \n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return -1;
    }
    Corsa::MediaCreateInfoRequest create;
    create.kind = Corsa::MediaCreateInfoRequest::kindSend;
    // Points into the member m_url, which keeps its value from here on, since a second
    // createStream stops at its first check.
    create.content = m_url.c_str();
    create.liveCreate = Corsa::LiveSourceCreateProc(&CHttpFlvLiveStreamSource::create);
    create.flag = 1;
    create.standardPacking = 1;
    // A live session starts with the GOP under way (the engine holds it for
    // the content's sessions), not at the next key frame. Set before the
    // source comes: a warm content's source is described inside createMedia.
    const uint8_t gop = 1;
    m_mediaSession->setOption(Corsa::mediaConfigGopCache, &gop, 1);
    // For a warm source onSdpEvent can run inside this call, so m_url and m_mediaSession must
    // already be set.
    if (m_mediaSession->createMedia(create) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return -1;
    }
    const uint8_t on = 1;
    if (m_settings.flowStatistic.liveFlow || m_settings.flowStatistic.vodFlow)
        m_mediaSession->setOption(Corsa::mediaConfigFlowReport, &on, 1);
    if (m_flowObserver) {
        IHttpFlvSessionObserver::FlowSubscribe subscribe;
        subscribe.url = m_url.c_str();
        if (m_flowObserver->flowSubscription(subscribe)) {
            // Lets onOtherEvent send interim reports and destroy_session send the last one.
            m_subscribed = true;
            const uint8_t flag = 1;
            m_mediaSession->setOption(Corsa::mediaConfigFlowReport, &flag, 1);
            Corsa::FlowNotifyStrategy strategy;
            // Preset to no strategy, so an observer that leaves the structure alone causes no
            // option to be set.
            strategy.mode = Corsa::flowNoStrategy;
            strategy.value = 0;
            m_flowObserver->getNotifyStrategy(strategy);
            if (strategy.mode != Corsa::flowNoStrategy)
                m_mediaSession->setOption(Corsa::mediaConfigFlowStrategy, &strategy, sizeof strategy);
        }
    }
    return 0;
}

// Turns the SDP into a playing stream. Everything that can fail comes before the reply, so that
// onSdpEvent can still answer a -1 with 404 through closePath.
int CHttpSession::setupMedia(const Corsa::TransformatParameterEx& data)
{
    Corsa::CSdpParser sdp;
    if (sdp.attach(data.text.c_str(), static_cast<int>(data.text.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                   redactForLog(data.text).c_str());
        return -1;
    }
    auto* strategy = Corsa::CTransportStrategy::create();
    if (!strategy) {
        FLUMEN_LOG(logError, "[%p], malloc transportStragegy fail \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::TransportInitInfo info;
    info.a = 0;
    info.adaptive = 0;
    info.mode = Corsa::sendModeQueued;
    // The shared mapping leaves plain TCP to its callers.
    info.transportClass =
        m_sockType == Tessel::CSock::SOCK_TYPE_TCP ? Corsa::transportClassStream : getTransType(m_sockType);
    strategy->init(info, nullptr, nullptr);
    strategy->setAlgorithm(0);
    m_transport->setTransStrategyProcessor(strategy);
    m_mediaSession->setTransport(m_transport, nullptr);

    Corsa::IMediaAdapter* adapter = CMediaAdapterFactory::instance().createMediaAdapter(
        "http://", CMediaAdapterFactory::typeProtocol);
    if (!adapter) {
        FLUMEN_LOG(logError, "[%p], createMediaAdapter fail \n", static_cast<void*>(this));
        return -1;
    }
    Corsa::TransformatParameterEx record;
    record.type = Corsa::paramSdpDirectedUrlTracks;
    record.text = data.text;
    CHttpFlvMediaAdapterParameter parameter(record, m_webSocket);
    // If the adapter refuses the parameter or is of another type, this is null. Setup still goes
    // on, just without the start data sent after the reply.
    auto* flvAdapter = adapter->setParameter(&parameter) == 0 ? dynamic_cast<CHttpFlvMediaAdapter*>(adapter) : nullptr;
    // The channel shares the adapter from now on; the factory deletes it.
    // The engine passes the converter's tags through it before they reach the channel.
    const Memory::TSharedPtr<Corsa::IMediaAdapter> shared = CMediaAdapterFactory::share(adapter);
    m_transport->setMediaAdapter(shared);
    m_mediaSession->setMediaAdapter(shared);

    bool video = false;
    // Each track takes a pair of channel numbers starting at ch: video is track 0 with channels 0
    // and 1, audio is track 1 with channels 2 and 3.
    auto configure = [&](int track, int ch) {
        m_transport->addInterleaveChannel(ch);
        Corsa::MediaConfigInfoRequest config;
        config.track = track;
        config.direction = Corsa::MediaConfigInfoRequest::directionSend;
        config.ch1 = ch;
        config.ch2 = ch + 1;
        config.packetForm = Corsa::formFlv;
        config.maxPacket = 1460;
        config.sendTransformat = Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat);
        config.sdp = record;
        config.statistics = 0;
        Corsa::MediaConfigInfoResponse reply;
        return m_mediaSession->configMedia(config, reply) >= 0;
    };
    int index = -1;
    const int videoSubType = sdp.getVideoSubType(index);
    if (videoSubType == Corsa::sdpVideoH264 || videoSubType == Corsa::sdpVideoH265)
        video = configure(videoTrack, 0);
    // Reset, so that an index left from the video lookup cannot pass the test below and fetch the
    // video line's rate when there is no audio.
    index = -1;
    const int audioSubType = sdp.getAudioSubType(index);
    const int rate = index >= 0 ? Corsa::CSdpHelper(sdp).getSample(index) : 0;
    // AAC is taken at any rate, G.711 at 8000 Hz only. The result of configure is ignored for
    // audio: with another codec, or a failed setup, the video plays alone.
    if (audioSubType == Corsa::sdpAudioAac ||
        ((audioSubType == Corsa::sdpAudioG711A || audioSubType == Corsa::sdpAudioG711U) && rate == 8000))
        configure(audioTrack, 2);
    // Also reached when configMedia refused an H.264 or H.265 track, since video holds the result
    // of configure.
    if (!video) {
        FLUMEN_LOG(logWarn, "[%p], video type not h264 or h265, unsupport\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::MediaPlayInfoRequest play;
    play.track = -1;
    play.speed = 1.0f;
    Corsa::MediaPlayInfoResponse played;
    if (m_mediaSession->playMedia(play, played) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    // From here the manager no longer counts the session as waiting for its stream.
    m_answered = true;
    if (m_webSocket) {
        m_transport->sendCommand(m_upgradeReply);
        FLUMEN_LOG(logInfo, "[%p], send response:[%s] \n", static_cast<void*>(this),
                   logText(std::string(reinterpret_cast<const char*>(m_upgradeReply.getBuffer()),
                                       m_upgradeReply.size()))
                       .c_str());
        m_upgradeReply.reset();
    } else {
        send_response(httpStatusOk);
    }
    // The stream's start follows the reply at once, not with the first key frame.
    Corsa::CMediaFrame start;
    if (flvAdapter && flvAdapter->takeStartData(start) == 0)
        m_transport->sendCommand(start);
    // Comes last, so that no media is sent ahead of the reply and the start data.
    m_mediaSession->startStreaming(Corsa::MediaFrameProc());
    return 0;
}

// Source-ready is ignored and a successful SDP starts the media. Every other event, the end of a
// file included, closes the session through closePath and returns -1.
int CHttpSession::onSdpEvent(int event, const Corsa::TransformatParameterEx* data)
{
    if (event == Corsa::streamEventSourceReady)
        return 0;
    if (event == Corsa::streamEventFilePlayComplete) {
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent event type:streamEventFilePlayComplete \n", static_cast<void*>(this));
        return closePath(event);
    }
    if (event != Corsa::streamEventInitSdpSuccess) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent event type:%d \n", static_cast<void*>(this), event);
        return closePath(event);
    }
    // The SDP can arrive after the session was asked to close or has ended, so the state is
    // checked before anything is set up.
    if (!data || !m_transport || !m_mediaSession || state() != HttpSessionState::running) {
        FLUMEN_LOG(logError, "[%p], args data:%p invalid \n", static_cast<void*>(this),
                   static_cast<const void*>(data));
        return closePath(event);
    }
    if (setupMedia(*data) < 0)
        return closePath(event);
    return 0;
}

// Ends a session from a media thread. It does not call destroy_session itself but marks the
// session and lets the manager's reactor thread do it.
int CHttpSession::closePath(int event)
{
    FLUMEN_LOG(logWarn, "[%p], onSdpEvent fail, event type:%d \n", static_cast<void*>(this), event);
    send_response(httpStatusNotFound);
    if (m_manager) {
        bool asked = false;
        {
            Fundus::CGuard guard(m_stateMutex);
            // An ended session was already given to collect, so it is neither set back to
            // closeAsked nor signalled again.
            if (m_state != HttpSessionState::ended) {
                m_state = HttpSessionState::closeAsked;
                asked = true;
            }
        }
        // Called with the mutex released, so a manager that calls state() or destroy_session in
        // turn does not meet a lock held here.
        if (asked)
            m_manager->signalClose(this);
    }
    return -1;
}

int CHttpSession::onOtherEvent(int event, const Corsa::EventParameter*)
{
    if (event == flowTickEvent && m_subscribed)
        reportFlowInfo(false);
    return 0;
}

int CHttpSession::send_response(int status)
{
    CHttpHelper helper;
    Corsa::CMediaFrame reply;
    const bool ok = status == httpStatusOk;
    std::string lines;
    {
        Fundus::CGuard guard(m_corsMutex);
        lines = m_corsLines;
    }
    if (helper.getReply(status, ok, 0, ok ? "video/x-flv" : nullptr, lines.c_str(), nullptr, reply) != 0) {
        FLUMEN_LOG(logError, "[%p], getReply fail \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], reply:[%s] \n", static_cast<void*>(this),
               logText(std::string(reinterpret_cast<const char*>(reply.getBuffer()), reply.size())).c_str());
    // Error replies count as an answer too, not just the 200.
    m_answered = true;
    if (m_transport)
        m_transport->sendCommand(reply);
    return 0;
}

int CHttpSession::sendPreflight(const std::string& origin)
{
    CHttpHelper helper;
    Corsa::CMediaFrame reply;
    // The lines are made for this origin alone and m_corsLines is left as it is. The zero length
    // tells the client that no body follows, so it can send its GET on the same connection.
    // m_answered stays false, because the player still waits for its stream.
    const std::string lines = m_cors.preflightHeaders(origin, "GET, OPTIONS") + "Content-Length: 0\r\n";
    if (helper.getReply(httpStatusOk, true, 0, nullptr, lines.c_str(), nullptr, reply) != 0) return -1;
    if (m_transport) m_transport->sendCommand(reply);
    return 0;
}

// Ends the session directly, without signalClose, so it belongs on the manager's thread and not on
// a media thread.
void CHttpSession::expire()
{
    FLUMEN_LOG_LIMITED(logWarn, "[%p], no stream for [%s] in time \n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
    send_response(httpStatusNotFound);
    destroy_session();
}

int CHttpSession::getUpgradeResponse(const char* request, const std::string& corsLines, Corsa::CMediaFrame& reply)
{
    if (!request) {
        FLUMEN_LOG(logError, "invalid request \n");
        return -1;
    }
    const std::string accept = webSocketAcceptKey(webSocketClientKey(request));
    // The fixed text and the 28-character accept key take 129 bytes, so 512 leaves ample space
    // beside the CORS lines. With 100 bytes of those, the room is 612 and 229 are written.
    const size_t room = 512 + corsLines.size();
    Corsa::CMediaFrame frame(room);
    if (!frame.valid() || !frame.setSize(room)) {
        FLUMEN_LOG(logError, "media frame alloc failed, alloc size:%u \n", static_cast<unsigned>(room));
        return -1;
    }
    const int n = std::snprintf(reinterpret_cast<char*>(frame.getBuffer()), room,
                                "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
                                "%sSec-WebSocket-Accept: %s\r\n\r\n",
                                corsLines.c_str(), accept.c_str());
    // snprintf returns the length the full text needs, so a value of room or more means the reply
    // was cut short. It is refused, and the caller's frame stays unchanged.
    if (n <= 0 || static_cast<size_t>(n) >= room)
        return -1;
    // Shrinks the frame from the room to the text, 612 to 229 in the example above, so neither the
    // NUL nor the unused tail is sent.
    frame.setSize(static_cast<size_t>(n));
    reply = frame;
    return 0;
}

// A running total from the media session, not a difference; 0 until createStream has made one.
uint64_t CHttpSession::bytesSent()
{
    if (!m_mediaSession)
        return 0;
    int kind = Corsa::statisticCounters;
    uint64_t bytes = 0;
    uint64_t frames = 0;
    m_mediaSession->GetStatisticInfo(kind, bytes, frames);
    return bytes;
}

uint64_t CHttpSession::takeStatisticsBytes()
{
    const uint64_t now = bytesSent();
    // A counter below the last reading yields 0 instead of wrapping round. Readings of 1000, 1500,
    // 200 and 260 give 1000, 500, 0 and 60, as the baseline follows each reading.
    const uint64_t diff = now >= m_statisticsBytes ? now - m_statisticsBytes : 0;
    m_statisticsBytes = now;
    return diff;
}

void CHttpSession::reportFlowInfo(bool last)
{
    if (!m_flowObserver || !m_mediaSession)
        return;
    const uint64_t now = bytesSent();
    IHttpFlvSessionObserver::FlowInfo info;
    // Uses a baseline of its own, apart from m_statisticsBytes, so the observer's reports and the
    // manager's statistics do not take bytes from each other.
    info.flow = now >= m_reportedBytes ? now - m_reportedBytes : 0;
    info.url = m_url.c_str();
    info.sock = m_sockHandle;
    info.last = last ? 1 : 0;
    m_flowObserver->notifyFlowInfo(info);
    m_reportedBytes = now;
}

void CHttpSession::on_session_exit()
{
    FLUMEN_LOG_LIMITED(logWarn, "[%p], on_session_exit \n", static_cast<void*>(this));
    destroy_session();
}

void CHttpSession::on_exception(int code)
{
    FLUMEN_LOG(logInfo, "[%p], on_exception, exceptionCode = %d\n", static_cast<void*>(this), code);
    destroy_session();
}

// Can be called more than once and from several places; the first call does the work. The channel
// and the media session are stopped here but freed in the destructor, because this method also
// runs inside the channel's own callbacks, such as on_request and on_exception.
void CHttpSession::destroy_session()
{
    {
        Fundus::CGuard guard(m_stateMutex);
        // Test and change share one lock, so of two threads ending the session at once just one
        // goes on. The rest of the work runs with the lock released.
        if (m_state == HttpSessionState::ended) {
            FLUMEN_LOG(logInfo, "[%p], CHttpSession has been destroy \n", static_cast<void*>(this));
            return;
        }
        m_state = HttpSessionState::ended;
    }
    // The channel shuts the socket down once its last reply (a 404, the
    // WebSocket close) has left, even when that waits behind media still in
    // a sender's batch: shut down before, the player would never see it.
    if ((!m_transport || m_transport->finish() < 0) && m_sock)
        m_sock->Shutdown();
    // Reported before stopMedia, so the final byte count is read from a media session that has not
    // been stopped yet.
    if (m_subscribed)
        reportFlowInfo(true);
    if (m_mediaSession) {
        Corsa::MediaStopInfoRequest stop;
        stop.track = -1;
        m_mediaSession->stopMedia(stop);
    }
    // Comes after the other steps, because from here the manager may schedule the deletion of this
    // object.
    if (m_manager)
        m_manager->collect(this);
    FLUMEN_LOG(logInfo, "[%p], CHttpSession::destroy_session \n", static_cast<void*>(this));
}

} // namespace Ostrel::Flumen
