/*
 * Serves one player's HTTP connection for HLS: it turns each request's URL into the key of a
 * segment store, attaches the session to that store and answers refusals itself. The first request
 * enters through process, which wires up the channel; later ones come from the channel through
 * on_request, and both routes meet in handleRequest. m_mutex covers the request state and is
 * recursive because these paths lock it again inside each other, while the life status and the
 * process-wide session counters have locks of their own. The constructor adds the session to a
 * counter and cleanup takes it off, so cleanup has to run before the object is deleted.
 */
#include "Http/Hls/Server/HlsSession.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpSeparator.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockAddr.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace Ostrel::Flumen {

namespace {

// One parser per thread: a parser is 17 KiB, which the allocator would
// otherwise hand out fresh and take back on every request.
CHttpMsgParser& requestParser()
{
    // What a parse leaves here lasts only until the same thread parses again, so a head taken from
    // it must be used or copied before then.
    thread_local CHttpMsgParser parser;
    return parser;
}

// Guards the three counters below, which all sessions of the process share.
std::mutex g_countMutex;
unsigned long long g_alive = 0;
unsigned long long g_noAlive = 0;
// Highest value of g_noAlive since getSessionCount last read it; short connections that came and
// went between two reads still show up.
unsigned long long g_noAlivePeak = 0;

std::mutex g_vodCounterMutex;
// Number put into the URL of a recording's playlist, so that its store gets a key of its own; see
// storeKeyOf.
unsigned long long g_vodCounter = 0;

// A tick stands for three seconds. The division drops the rest: 10 seconds give 3 ticks, and 2
// seconds give 0.
int ticksOf(int seconds) { return seconds / 3; }

// Idle ticks of the recording a keep-alive connection leaves for another:
// a player that moves on does not come back to the old playlist.
constexpr unsigned int leftRecordingIdleTicks = 4;

// Incremented before use, so the first connection gets 1 and 0 is not handed out at the start.
std::atomic<uint64_t> g_connectionIds{0};

} // namespace

// Keep-alive needs both the client's wish and a configuration that does not force closing. The
// result also picks the counter this session is added to, and cleanup subtracts from the same one,
// so m_keepAlive must not change afterwards.
CHlsSession::CHlsSession(ISessionObserver* server, bool keepAliveWish)
    : m_connectionId(++g_connectionIds), m_server(server)
{
    const HlsSettings& s = CHlsConfig::instance()->view();
    m_keepAlive = keepAliveWish && !s.connectionclose;
    // The channel is released through its own destroy(), hence the custom deleter instead of a
    // plain delete.
    m_channel = std::shared_ptr<Corsa::CTransportChannelInterleave>(
        Corsa::CTransportChannelInterleave::create(), [](Corsa::CTransportChannelInterleave* c) {
            if (c) c->destroy();
        });
    // Stays null when memory is short; process refuses to start without it, and the other users
    // test the pointer.
    stream_buffer = new (std::nothrow) CStreamBuffer();
    FLUMEN_LOG(logDebug, "[%p], create hls session,con:%d  \n", static_cast<void*>(this), keepAliveWish ? 1 : 0);
    std::lock_guard<std::mutex> g(g_countMutex);
    if (m_keepAlive) {
        g_alive += 1;
    } else {
        g_noAlive += 1;
        if (g_noAlive > g_noAlivePeak) g_noAlivePeak = g_noAlive;
    }
}

// Leaves the session counters alone, as cleanup has already adjusted them. The buffer is stopped
// before it is closed, and it is not deleted here.
CHlsSession::~CHlsSession()
{
    FLUMEN_LOG(logDebug, "[%p], destroy hls session\n", static_cast<void*>(this));
    if (stream_buffer) {
        stream_buffer->stop();
        stream_buffer->Close();
        stream_buffer = nullptr;
    }
    if (m_auth) m_auth->destroy();
    data_provider.reset();
    m_channel.reset();
}

// Returns the open keep-alive sessions plus the peak of the others, then restarts the peak at 0.
// With 5 keep-alive sessions and at most 3 others at once, the answer is 8. Because reading resets
// the peak, two independent callers would take it from each other.
unsigned long long CHlsSession::getSessionCount()
{
    std::lock_guard<std::mutex> g(g_countMutex);
    unsigned long long n = g_alive + g_noAlivePeak;
    g_noAlivePeak = 0;
    return n;
}

void CHlsSession::sessionCounts(unsigned long long& alive, unsigned long long& others)
{
    std::lock_guard<std::mutex> g(g_countMutex);
    alive = g_alive;
    others = g_noAlive;
}

// Writes out only when the session's URL contains text, so the caller must give out a value
// beforehand; an empty text matches every URL. The exchange reads and clears in one step, so bytes
// added meanwhile by another thread go to the next call.
void CHlsSession::takeSentBytes(const std::string& text, unsigned long long& out)
{
    unsigned long long n = m_sentBytes.exchange(0);
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_session_content.find(text) != std::string::npos) out = n;
}

// Estimates the memory this session holds. The three locks are taken one after the other and never
// nested, so no lock order arises, but the sum is not a picture of a single moment.
size_t CHlsSession::heldBytes()
{
    // A string no larger than an empty one's capacity lives inside the object and is already in
    // sizeof. Where that capacity is 15, a string of capacity 40 adds 41, the extra byte being its
    // terminator.
    auto heap = [](const std::string& t) { return t.capacity() > std::string().capacity() ? t.capacity() + 1 : 0; };
    size_t n = sizeof(*this);
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        n += heap(m_session_content) + heap(streamsource_url) + heap(m_mappedUrl) + heap(m_remoteIp);
    }
    {
        std::lock_guard<Fundus::CMutex> g(m_replyMutex);
        n += heap(m_corsLines) + heap(m_reply.extraHead());
    }
    {
        std::lock_guard<std::mutex> g(m_reportMutex);
        n += heap(m_reportKey);
    }
    if (stream_buffer) n += sizeof(CStreamBuffer) + stream_buffer->heldBytes();
    if (m_channel) n += sizeof(Corsa::CTransportChannelInterleave) + m_channel->queuedBytes();
    if (m_separator) n += sizeof(CHttpSeparator) + m_separator->heldMemory();
    return n;
}

// Unescaping comes first so that the prefix tests see the decoded path. With the matching setting,
// "/live/a.m3u8" becomes "/trunkedts/live/a.m3u8", and "/m4s/live/a.m3u8" loses its first four
// characters and becomes "/trunkedm4s/live/a.m3u8". checkInit later reads the segment kind from
// these prefixes.
void CHlsSession::applyPathRules(std::string& path, const HlsSettings& s)
{
    if (s.charMapenable) path = dealEscapeUrl(path.c_str(), static_cast<unsigned>(path.size()));
    if (s.trunked.onlytstrked && path.rfind("/live/", 0) == 0)
        path = "/trunkedts" + path;
    else if (s.trunked.onlyfmp4trked && path.rfind("/m4s/live/", 0) == 0)
        path = "/trunkedm4s" + path.substr(4);
}

// Lets the configured callback rewrite the path. An empty result keeps the path as it was, and a
// negative channel leaves m_chn unchanged. On refusal it returns -1 without touching content,
// which checkurl relies on.
int CHlsSession::mapUrl(const std::string& path, const char* request, const HlsSettings& s, std::string& content)
{
    if (!s.urlMapProc.empty()) {
        HlsUrlMapRequest req;
        req.path = path.c_str();
        req.request = request;
        req.remoteIp = m_remoteIp.c_str();
        HlsUrlMapResult result;
        result.channel = -1;
        std::string url;
        if (s.urlMapProc(&req, url, &result) < 0) return -1;
        content = url.empty() ? path : url;
        if (result.channel >= 0) m_chn = result.channel;
    } else {
        content = path;
    }
    return 0;
}

// Variant for the first request: there is no earlier URL to preserve, so it writes straight into
// the session's text and derives the source type from the mapped URL, not from the path received.
int CHlsSession::mapUrl(const std::string& path, const char* request, const HlsSettings& s)
{
    if (mapUrl(path, request, s, m_session_content) < 0) return -1;
    m_source_type = sourceTypeOf(m_session_content);
    return 0;
}

int CHlsSession::sourceTypeOf(std::string_view content)
{
    return content.find("/vod/") != std::string_view::npos ? HlsSourceType::playback : HlsSourceType::live;
}

// Cuts the URL at the first marker that occurs, so a stream's playlist, init segment and media
// segments share one key: "/live/cam.m3u8", "/live/cam_init.mp4" and "/live/cam_seg7.ts" all give
// "/live/cam". The markers are tried in list order, whatever their position in the URL. The view
// points into the caller's text and is valid only as long as that text is unchanged.
std::string_view CHlsSession::fixedKeyOf(std::string_view url, bool& found)
{
    found = true;
    for (std::string_view end : {std::string_view(".m3u8"), std::string_view("_init.mp4"), std::string_view("_seg")}) {
        const size_t at = url.find(end);
        if (at != std::string_view::npos) return url.substr(0, at);
    }
    found = false;
    return url;
}

// url must have the same content as m_session_content, since the position found in one is used to
// insert into the other. For a recording's playlist the counter goes in front of the extension:
// with the counter at 4, "/vod/a.m3u8" turns into "/vod/a-4.m3u8" and the key is "/vod/a-4". Any
// other URL goes to fixedKeyOf and is not altered.
std::string CHlsSession::storeKeyOf(const std::string& url, bool playback, bool& found)
{
    const size_t at = url.find(".m3u8");
    if (playback && at != std::string::npos) {
        found = true;
        std::lock_guard<std::mutex> g(g_vodCounterMutex);
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-%llu", g_vodCounter);
        m_session_content.insert(at, suffix);
        const HlsSettings& s = CHlsConfig::instance()->view();
        // With vodsegUnique set the number stands still, so asking again for the same recording
        // gives the same key; otherwise each playlist request gets a new one. The lock covers both
        // the read and the step, so two sessions cannot take the same number while it is
        // advancing.
        if (!s.vodsegUnique) g_vodCounter += 1;
        return m_session_content.substr(0, m_session_content.find(".m3u8"));
    }
    return std::string(fixedKeyOf(url, found));
}

// Keeps a provider already held, so moving to another store requires checkurl to drop the old one
// first. On failure the refusal has been sent here: 503 when the factory is full, 404 otherwise.
// Callers must not answer again.
int CHlsSession::checkInit(const std::string& key)
{
    if (data_provider) return 0;
    int kind = HlsSegmentKind::ts;
    // The slash before "m4s" matters: "/trunkedm4s/" does not contain "/m4s/", so a streamed key
    // falls through to its own test below.
    if (key.find("/m4s/") != std::string::npos)
        kind = HlsSegmentKind::fmp4;
    else if (key.find("/trunkedts/") != std::string::npos)
        kind = HlsSegmentKind::streamedTs;
    else if (key.find("/trunkedm4s/") != std::string::npos)
        kind = HlsSegmentKind::streamedFmp4;
    m_kind = kind;
    int refusal = SegmentRefusal::none;
    data_provider = CSegmentFactory::instance()->create(key, kind, m_connectionId, refusal);
    if (!data_provider) {
        FLUMEN_LOG(logWarn, "[%p], no data provider created (%s), content:%s\n", static_cast<void*>(this),
                   refusal == SegmentRefusal::full ? "too many streams open" : "no such stream",
                   redactUrlForLog(key).c_str());
        send_response(refusal == SegmentRefusal::full ? httpStatusServiceUnavailable : httpStatusNotFound, true, 0,
                      nullptr, nullptr);
        return -1;
    }
    return 0;
}

// Hands back the old index before replacing it, because handleRequest still has to detach from
// that one. Media segments need data_provider to find their number, so checkInit comes first. When
// no number is found, req_index keeps its old value.
int CHlsSession::get_req_type(const std::string& url, int& previous)
{
    previous = req_index.load();
    if (url.find(".m3u8") != std::string::npos) {
        req_type = HlsRequestType::m3u8;
        req_index = SegmentNumber::playlist;
        return 0;
    }
    if (url.find("init.mp4") != std::string::npos) {
        req_type = HlsRequestType::initMp4;
        req_index = SegmentNumber::initSegment;
        return 0;
    }
    req_type = HlsRequestType::stream;
    int index = -1;
    if (!data_provider || data_provider->getIndex(url, index) < 0) {
        FLUMEN_LOG(logError, "[%p], get ts index failed, req:%s\n", static_cast<void*>(this),
                   redactUrlForLog(url).c_str());
        return -1;
    }
    req_index = index;
    FLUMEN_LOG(logDebug, "[%p], get index:%d\n", static_cast<void*>(this), index);
    return 0;
}

void CHlsSession::get_remote_ip(Tessel::CSock* sock)
{
    if (!sock) {
        FLUMEN_LOG(logError, "[%p], get remote ip fail, sock is NULL \n", static_cast<void*>(this));
        return;
    }
    // The peer of a connection does not change, so an address once found is kept and the socket is
    // not asked again.
    if (!m_remoteIp.empty()) return;
    Tessel::CSockAddrStorage addr;
    if (sock->GetRemoteAddr(addr) < 0) return;
    char text[64] = {};
    const char* ip = addr.GetIpStr(text, sizeof text);
    if (ip) m_remoteIp = ip;
    // An IPv4 peer on a dual-stack socket is shown in its IPv4 form.
    if (m_remoteIp.rfind("::ffff:", 0) == 0) m_remoteIp = m_remoteIp.substr(7);
}

// Gives the channel its request splitter and cuts the bytes that arrived together with the first
// request. Complete requests are appended to requests, and an unfinished one stays in the
// separator. With withFirst, the text begins with the first request itself, and that one is left
// out because process answers it directly. A second call does nothing.
void CHlsSession::installSeparator(const std::string& following, std::vector<std::string>& requests,
                                   bool withFirst)
{
    if (m_separatorSet || m_status.load() != HlsSessionStatus::alive) return;
    // Tells whether the first request is already behind us. The exchange in the loop below returns
    // false once, skipping that first frame, and true from then on, so the later frames are kept.
    bool firstCut = !withFirst;
    // A player's connection is idle for seconds between two requests: the
    // separator keeps no buffer then.
    auto* separator = new (std::nothrow) CHttpSeparator(true);
    if (!separator) return;
    // Fed before the channel owns it (and reads on its own thread): a
    // request cut in two here is completed by the channel's next read.
    size_t fed = 0;
    // The separator offers limited room, so the text goes in by pieces: 5000 bytes with 2048 of
    // room each time take rounds of 2048, 2048 and 904.
    while (fed < following.size()) {
        int room = 0;
        uint8_t* buf = separator->getBuffer(room);
        if (!buf || room <= 0) break;
        const size_t n = std::min(following.size() - fed, static_cast<size_t>(room));
        std::memcpy(buf, following.data() + fed, n);
        fed += n;
        int r = separator->separate(static_cast<unsigned>(n));
        for (;;) {
            if (r < 0) {
                FLUMEN_LOG(logWarn, "[%p], unreadable bytes after the first request \n", static_cast<void*>(this));
                // Ends the outer loop as well. Requests cut before the unreadable bytes remain in
                // the list, and the separator is still installed.
                fed = following.size();
                break;
            }
            int count = 0;
            Corsa::IStreamSeparator::SeparatorFrame* frames = separator->getFrames(count);
            for (int i = 0; i < count; ++i)
                if (frames[i].tag < 0 && frames[i].frame.valid() && frames[i].frame.getBuffer() &&
                    std::exchange(firstCut, true))
                    requests.emplace_back(reinterpret_cast<const char*>(frames[i].frame.getBuffer()),
                                          frames[i].frame.size());
            if (count == 0 || separator->isBufferEmpty()) break;
            // No new bytes: this cuts what is still in the buffer, since one piece may hold
            // several requests.
            r = separator->separate(0);
        }
    }
    separator->releaseWhenIdle();
    // If the first request's body has not arrived in full, its frame comes out of the channel
    // later; on_request then drops it once, or it would be answered twice.
    m_firstRequestPending = !firstCut;
    // From success on, the channel owns the separator and m_separator is only a borrowed pointer.
    // When the channel refuses it, the separator still belongs to this method and is deleted, and
    // the requests cut so far are discarded.
    if (m_channel->setStreamSeparator(separator, true) != 0) {
        FLUMEN_LOG(logError, "[%p], setStreamSeparator fail \n", static_cast<void*>(this));
        delete separator;
        requests.clear();
        return;
    }
    m_separatorSet = true;
    m_separator = separator;
}

// The second copy has its own small lock, so a reader of the report key need not wait for a
// request that is holding m_mutex. Both copies must be set together, which is why the key is
// changed only through here.
void CHlsSession::setStoreKey(const std::string& key)
{
    streamsource_url = key;
    std::lock_guard<std::mutex> g(m_reportMutex);
    m_reportKey = key;
}

void CHlsSession::startSending()
{
    if (stream_buffer)
        stream_buffer->setDataProc(CStreamBuffer::SendProc(&CHlsSession::OnSend, this));
}

// Always answers 404; the provider's error text is added as the body only if a URL on this
// connection asked for it with "errcode=inbody".
void CHlsSession::replyStoreRefusal()
{
    std::string text;
    if (m_errorInBody && data_provider && data_provider->getErrorInfo(text))
        send_response(httpStatusNotFound, true, static_cast<unsigned>(text.size()), nullptr, text.c_str());
    else
        send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
}

// Takes over the connection with its first request. following holds the bytes read beyond that
// request. The order matters: callbacks and separator are set before the channel gets the socket,
// and sending is started before any check that may reply.
int CHlsSession::process(Memory::TSharedPtr<Tessel::CSock>& sock, const std::string& path, const char* request,
                         const std::string& following)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (!sock || !request || path.empty() || !m_channel || !stream_buffer) {
        FLUMEN_LOG(logError, "[%p], invalid parameter, req:%p, sessioncontent:%s \n", static_cast<void*>(this),
                   static_cast<const void*>(request), redactUrlForLog(path).c_str());
        // Locks m_mutex again on this thread, which works only because the mutex is recursive.
        cleanup();
        return -1;
    }
    const HlsSettings& s = CHlsConfig::instance()->view();
    // The redacted copy is made only for a line that will be written.
    if (Corsa::CPrintLog::enabled(logDebug))
        FLUMEN_LOG(logDebug, "[%p], recv req:%s \n", static_cast<void*>(this), redactForLog(request).c_str());
    // cleanup detaches with a Proc built from the same method and object, so the two places must
    // be kept alike.
    stream_buffer->events().attach(CStreamBuffer::EventSignal::Proc(&CHlsSession::StreamEvent, this));
    stream_buffer->setQueueLimit(s.maxQueuedBytes);
    m_sockType = sock->GetType();
    m_sock = sock;
    if (!m_observer)
        m_observer = Component::createComponentObject<IHlsSessionObserver>(nullptr, Component::ClassID::local,
                                                                           sock->GetHandle());
    m_channel->setCommandCallback(Corsa::ChannelCommandProc(&CHlsSession::on_request, this));
    m_channel->setExceptionCallback(Corsa::ChannelExceptionProc(&CHlsSession::on_exception, this));
    // The next request must meet the separator, so it is in place first.
    std::vector<std::string> pipelined;
    // The separator reads GET and OPTIONS: such a first request goes in
    // again, so that its body (whatever its framing) is never taken for
    // the next request.
    const bool withFirst = std::strncmp(request, "GET", 3) == 0 || std::strncmp(request, "OPTIONS", 7) == 0;
    installSeparator(withFirst ? request + following : following, pipelined, withFirst);
    m_channel->setInterleaveChannelSock(sock, true);
    m_channel->addInterleaveChannel(0);
    if (s.tcpSndLen > 0) m_channel->setOption("TransportOptSndBuffer", &s.tcpSndLen, 4);
    m_sendFiles = m_channel->sendsFiles();
    startSending();
    get_remote_ip(sock.get());
    // A request that does not parse is not refused at this point: it merely does not count as a
    // preflight and goes on with the path the caller supplied.
    const bool preflight = requestParser().parse(request) == 0 && takeCors(requestParser(), s);
    {
        unsigned long long alive = 0, others = 0;
        // The count already includes this session, added by its constructor. With a limit of 100,
        // the hundredth session is served and the next one gets 503.
        sessionCounts(alive, others);
        // Every session counts: one without keep-alive holds a connection too.
        if (alive + others > s.maxSessionConns) {
            FLUMEN_LOG_LIMITED(logWarn, "[%p], %llu overload maxconns %" PRIu64 " \n", static_cast<void*>(this),
                               alive + others, s.maxSessionConns);
            send_response(httpStatusServiceUnavailable, true, 0, nullptr, nullptr);
            return -1;
        }
    }
    if (m_server && m_server->overAddressCap(this)) {
        FLUMEN_LOG_LIMITED(logWarn, "[%p], too many sessions from one address\n", static_cast<void*>(this));
        send_response(503, true, 0, nullptr, nullptr);
        return -1;
    }
    // Placed ahead of the preflight branch so that it holds for OPTIONS requests too.
    if (CHttpSeparator::refusedFraming(reinterpret_cast<const uint8_t*>(request),
                                       static_cast<uint32_t>(std::strlen(request)))) {
        send_response(httpStatusBadRequest, true, 0, nullptr, nullptr);
        return -1;
    }
    // Stays 0 after a preflight, so requests that arrived behind it are still answered. A negative
    // result from handleRequest leaves them unanswered.
    int r = 0;
    if (preflight) {
        sendPreflight();
    } else {
        std::string p = path;
        applyPathRules(p, s);
        r = handleRequest(p, request, true);
    }
    // Still under the session's lock: what the channel reads later waits
    // for these, so the answers leave in the order the requests came.
    if (r == 0)
        for (const std::string& text : pipelined) onRequestText(text);
    return r;
}

// Common path of all requests that reach a store: map the URL, fix the store key, log in, obtain
// the provider, classify the request, attach. Each step uses what the one before it set. A return
// of 0 does not mean that data is sent: a failed login or an expired session also gives 0, as the
// connection stays usable.
int CHlsSession::handleRequest(const std::string& path, const char* request, bool first)
{
    const HlsSettings& s = CHlsConfig::instance()->view();
    // A preflight does not come through here, so the request following an OPTIONS still counts as
    // the first.
    m_started = true;
    if (path.find("crossdomain.xml") != std::string::npos) {
        send_crossdomain(s);
        return 0;
    }
    bool changed = false;
    if (first) {
        if (mapUrl(path, request, s) < 0) {
            FLUMEN_LOG(logWarn, "[%p], urlMap failed \n", static_cast<void*>(this));
            send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
            return -1;
        }
    } else {
        int r = checkurl(path, request, s);
        if (r < 0) {
            FLUMEN_LOG(logWarn, "[%p], checkurl failed \n", static_cast<void*>(this));
            send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
            return -1;
        }
        changed = r == urlNewStore;
    }
    // The store's key comes from the URL before any login: the answer to a
    // 401 on this connection then finds the store its request named (a
    // recording's segments are served from their own store only).
    if (first) {
        bool found = false;
        setStoreKey(storeKeyOf(m_session_content, m_source_type.load() == HlsSourceType::playback, found));
        if (!found)
            FLUMEN_LOG(logWarn, "[%p], Unable to find the key from url[%s]\n", static_cast<void*>(this),
                       redactUrlForLog(m_session_content).c_str());
        FLUMEN_LOG(logInfo, "[%p], alive:%d, content:%s \n", static_cast<void*>(this), m_keepAlive ? 1 : 0,
                   redactUrlForLog(m_session_content).c_str());
    }
    // A login is valid for the current store and is not repeated for each segment; checkurl clears
    // the flag when the store changes.
    if (!m_authenticated) {
        int r = process_authority(request, s);
        // -1 ends this request only: the client may try again on the same connection. Other
        // negative values are passed on as failures.
        if (r == -1) {
            FLUMEN_LOG(logDebug, "[%p], invalid passwd. \n", static_cast<void*>(this));
            return 0;
        }
        if (r < 0) {
            FLUMEN_LOG(logError, "[%p], process_authority failed, ret:%d \n", static_cast<void*>(this), r);
            return -1;
        }
    }
    // Only ever switched on here, so it also applies to later requests whose URL lacks the marker.
    if (m_session_content.find("errcode=inbody") != std::string::npos) m_errorInBody = true;
    if (checkInit(streamsource_url) < 0) {
        FLUMEN_LOG(logError, "[%p], check init failed\n", static_cast<void*>(this));
        return -1;
    }
    int previous = SegmentNumber::playlist;
    if (get_req_type(m_session_content, previous) < 0) {
        send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
        return -1;
    }
    // keepAlive merely raises this flag when the session's time is up. Acting on it here lets a
    // reply in progress finish and refuses the next request instead.
    if (m_willTimeOut.load()) {
        FLUMEN_LOG(logInfo, "[%p], The session will time out,Send 404 Info to Client \n", static_cast<void*>(this));
        send_response(httpStatusNotFound, false, 0, nullptr, nullptr, true);
        return 0;
    }
    // The session listens to one index at a time. The playlist and the init segment have negative
    // indexes and only an event callback; data callbacks exist for real segments, from 0 up.
    if (!first && data_provider) {
        data_provider->detachEventProc(previous, m_eventProc, false);
        if (previous >= 0) data_provider->detachDataProc(previous, m_dataProc);
    }
    if (!data_provider) {
        FLUMEN_LOG(logError, "[%p], ISegmentsPtr invalid\n", static_cast<void*>(this));
        return -1;
    }
    const int index = req_index.load();
    // The last argument is true on the connection's first request and after checkurl has moved the
    // session to another store.
    int r = data_provider->process(index, m_eventProc, m_dataProc, first || changed);
    if (r < 0) {
        FLUMEN_LOG(logWarn, "[%p], process failed \n", static_cast<void*>(this));
        req_type = HlsRequestType::none;
        replyStoreRefusal();
        return -1;
    }
    // Both results mean that the session has to wait for data. If the settings forbid waiting, the
    // player gets 404 at once.
    if ((r == SegmentAttach::attached || r == SegmentAttach::alreadyAttached) && !s.sessionMayWait) {
        FLUMEN_LOG(logWarn, "[%p], process failed, not allow init ts segment. \n", static_cast<void*>(this));
        req_type = HlsRequestType::none;
        send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
        return -1;
    }
    if (data_provider->init(index) < 0) {
        FLUMEN_LOG(logWarn, "[%p], data provider init failed\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

// Decides how a later request relates to the store in use: refused, same store or new store. With
// the key "/vod/a-4", a request for "/vod/a-4_seg2.ts" stays, while "/vod/b-1_seg0.ts" is refused,
// because a recording is changed only by asking for its playlist. A live URL with another key
// moves the session to that stream.
int CHlsSession::checkurl(const std::string& path, const char* request, const HlsSettings& s)
{
    // Mapped into the spare text, which becomes the session's only once
    // accepted: a refused request leaves the session's URL as it was, with
    // no copy of it made on every request to put back.
    if (mapUrl(path, request, s, m_mappedUrl) < 0) {
        FLUMEN_LOG(logError, "[%p], urlMap failed \n", static_cast<void*>(this));
        return urlRefused;
    }
    const int type = sourceTypeOf(m_mappedUrl);
    const bool playback = type == HlsSourceType::playback;
    const bool playlist = m_mappedUrl.find(".m3u8") != std::string::npos;
    bool found = false;
    // A recording's playlist skips the comparison: its key does not exist until storeKeyOf has put
    // the number in, which needs the URL already in m_session_content.
    if (!(playback && playlist)) {
        const std::string_view key = fixedKeyOf(m_mappedUrl, found);
        if (playback && key != streamsource_url) {
            FLUMEN_LOG(logWarn, "[%p], unsupport url changed, old url:%s, new url:%s \n", static_cast<void*>(this),
                       redactUrlForLog(streamsource_url).c_str(), redactUrlForLog(std::string(key)).c_str());
            return urlRefused;
        }
        if (key == streamsource_url) {
            // Swapping instead of copying keeps both buffers, so the next mapping can reuse the
            // spare one's room.
            m_session_content.swap(m_mappedUrl);
            m_source_type = type;
            return urlSameStore;
        }
    }
    m_session_content.swap(m_mappedUrl);
    m_source_type = type;
    if (playback && playlist) FLUMEN_LOG(logInfo, "[%p], new hls vod session \n", static_cast<void*>(this));
    const std::string key = storeKeyOf(m_session_content, playback && playlist, found);
    if (key == streamsource_url) return urlSameStore;
    FLUMEN_LOG(logInfo, "[%p], new hls session \n", static_cast<void*>(this));
    if (data_provider) {
        // Must come before setStoreKey and reset: releasing needs the old key as well as the old
        // provider.
        releaseStore();
        if (playback && m_keepAlive) data_provider->setIdleCount(leftRecordingIdleTicks);
        data_provider.reset();
    }
    setStoreKey(key);
    // The new store needs its own login, so both the result and the authentication object of the
    // old one are dropped.
    m_authenticated = false;
    if (m_auth) {
        m_auth->destroy();
        m_auth = nullptr;
    }
    {
        std::lock_guard<Fundus::CMutex> g(m_replyMutex);
        m_reply.extraHead().clear();
    }
    FLUMEN_LOG(logInfo, "[%p], m_session_content:%s \n", static_cast<void*>(this),
               redactUrlForLog(m_session_content).c_str());
    return urlNewStore;
}

// Needs a provider and the session's lock. It leaves data_provider set, since both callers still
// use it afterwards to set the idle count.
void CHlsSession::releaseStore()
{
    const int index = req_index.load();
    data_provider->detachEventProc(index, m_eventProc, true);
    if (index >= 0) data_provider->detachDataProc(index, m_dataProc);
    CSegmentFactory::instance()->releaseSegment(streamsource_url, data_provider);
}

void CHlsSession::on_request(const Corsa::CMediaFrame& message)
{
    // Any message from the channel counts as a sign of life, even one rejected just below.
    m_alive_count = 0;
    if (!message.valid() || !message.getBuffer()) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return;
    }
    // The channel's reading thread calls this, one request after the other:
    // the text's room is the thread's, kept from request to request and
    // from connection to connection (an idle one holds none).
    // The first request was answered from the intake's copy.
    if (m_firstRequestPending.exchange(false)) return;
    thread_local std::string text;
    text.assign(reinterpret_cast<const char*>(message.getBuffer()), message.size());
    onRequestText(text);
}

// Runs on the channel's thread for later requests and inside process for pipelined ones. The
// status is tested after the lock is obtained, because the session may have been ended while this
// thread was waiting.
void CHlsSession::onRequestText(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_status.load() != HlsSessionStatus::alive) return;
    if (Corsa::CPrintLog::enabled(logInfo))
        FLUMEN_LOG(logInfo, "[%p], Recv request %s\n", static_cast<void*>(this), redactForLog(text).c_str());
    // The head is read here, before the request is answered (nothing in
    // between calls back into another request's reading on this thread).
    // A body that could be read two ways: the separator cuts nothing after it.
    if (CHttpSeparator::refusedFraming(reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<uint32_t>(text.size()))) {
        send_response(httpStatusBadRequest, true, 0, nullptr, nullptr);
        return;
    }
    CHttpMsgParser& parser = requestParser();
    if (parser.parse(text) < 0) {
        send_response(httpStatusBadRequest, true, 0, nullptr, nullptr);
        return;
    }
    const HlsSettings& s = CHlsConfig::instance()->view();
    if (takeCors(parser, s)) {
        sendPreflight();
        return;
    }
    // The parsed fields are read as they are: a look-up by name compares
    // the name with a table's on every request.
    const HttpHeadInfo& head = parser.head();
    // The playlist tag is one fixed text for all recordings, so a match gives 304 before any URL
    // is mapped or store touched.
    if (s.vodEtag && head.ifNoneMatch == "static-m3u8-vod") {
        FLUMEN_LOG(logInfo, "[%p], If-None-Match: %s \n", static_cast<void*>(this), "static-m3u8-vod");
        send_response(httpStatusNotModified, true, 0, nullptr, nullptr);
        return;
    }
    // The thread's room, as the parser's: a URL is longer than a string holds in place.
    thread_local std::string path;
    // Copied out of the parser because applyPathRules changes it and the head is overwritten by
    // the next parse on this thread.
    path.assign(head.uri);
    if (path.empty()) {
        send_response(httpStatusBadRequest, true, 0, nullptr, nullptr);
        return;
    }
    applyPathRules(path, s);
    handleRequest(path, text.c_str(), !m_started);
}

// Only reports the end through notify_close and does no cleanup of its own; the error code makes
// no difference.
void CHlsSession::on_exception(int)
{
    FLUMEN_LOG(logInfo, "[%p], on exception\n", static_cast<void*>(this));
    notify_close();
}

// Meant to be called once per tick. Two limits run side by side: silence ends the session at once,
// while total duration only marks it for refusal at its next request.
void CHlsSession::keepAlive()
{
    if (m_status.load() != HlsSessionStatus::alive) return;
    const HlsSettings& s = CHlsConfig::instance()->view();
    const bool playback = m_source_type.load() == HlsSourceType::playback;
    const int idle = ticksOf(playback ? s.alive.vod : s.alive.live);
    // on_request sets the count back to 0. A limit of 30 seconds allows 10 ticks, so the tenth
    // silent one ends the session; a limit of 0 ticks ends it on the first call.
    if (idle >= 0) {
        int count = ++m_alive_count;
        if (count >= idle) {
            FLUMEN_LOG(logWarn, "[%p], keepAlive:%d \n", static_cast<void*>(this), count);
            cleanup();
            return;
        }
    }
    const int limit = ticksOf(playback ? s.sessionDuration.vod : s.sessionDuration.live);
    // Here 0 means no limit. 3600 seconds give 1200 ticks, and the exchange makes the log line
    // appear once although the count keeps rising.
    if (limit > 0) {
        int count = ++m_duration_count;
        if (count >= limit && !m_willTimeOut.exchange(true))
            FLUMEN_LOG(logInfo, "[%p], Hls Session will Disconnect, Duration: % d\n", static_cast<void*>(this),
                       count);
    }
}

// Asks the server to close the session. Repeated calls while the status is deading reach the
// server again; after cleanup has begun they do nothing.
void CHlsSession::notify_close()
{
    {
        Fundus::CGuard guard(m_statusMutex);
        int st = m_status.load();
        if (st == HlsSessionStatus::dead || st == HlsSessionStatus::cleaned) return;
        m_status = HlsSessionStatus::deading;
    }
    // Called after the status lock is released, so the server can run cleanup, which takes that
    // lock, within this call.
    if (m_server) m_server->closeSession(this);
}

// May be called from several places and threads: the test and the change of status happen under
// one lock, so exactly one caller gets past it. Without that, the counters would be lowered twice
// and the store released twice.
void CHlsSession::cleanup()
{
    {
        Fundus::CGuard guard(m_statusMutex);
        int st = m_status.load();
        if (st == HlsSessionStatus::dead || st == HlsSessionStatus::cleaned) return;
        m_status = HlsSessionStatus::dead;
    }
    // The peer learns of the end now, not when the server deletes the
    // session two ticks later, and after the last reply: the channel shuts
    // the socket down once what it still had to send has left. The
    // descriptor stays with the channel.
    const bool finished = m_channel && m_channel->finish() == 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        // Fallback for a missing channel or one that could not finish: the socket is shut down
        // directly.
        if (!finished && m_sock) m_sock->Shutdown();
        if (data_provider) {
            releaseStore();
            std::string text;
            // Decides how long the store outlives its player. A longest segment of 6 gives an idle
            // count of 12, and an unknown length gives 4. Without keep-alive this is done only
            // when the provider has an error to report, and other stores keep their setting.
            if (m_source_type.load() == HlsSourceType::playback && (m_keepAlive || data_provider->getErrorInfo(text))) {
                int d = data_provider->getMaxSegDuration();
                data_provider->setIdleCount(d > 0 ? static_cast<unsigned>(2 * d) : 4u);
            }
        }
    }
    if (stream_buffer) {
        // Detached first, so that stopping the buffer raises no event in a session that is ending.
        stream_buffer->events().detach(CStreamBuffer::EventSignal::Proc(&CHlsSession::StreamEvent, this), true);
        stream_buffer->stop();
    }
    // Set last: dead means that cleanup has started, cleaned that callbacks and store have been
    // released.
    m_status = HlsSessionStatus::cleaned;
    unsigned long long alive = 0, others = 0;
    {
        std::lock_guard<std::mutex> g(g_countMutex);
        // Mirrors the constructor's choice of counter.
        if (m_keepAlive)
            g_alive -= 1;
        else
            g_noAlive -= 1;
        alive = g_alive;
        others = g_noAlive;
    }
    FLUMEN_LOG(logInfo, "[%p], clean, reqindex:%d, alive:%llu, noalive:%llu \n", static_cast<void*>(this),
               req_index.load(), alive, others);
}

// Holds the session's lock for the whole dump, so it waits for a request in progress. URLs go
// through redactUrlForLog as in the log lines, and a new line that prints one should do the same.
void CHlsSession::dump(bool toConsole)
{
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    HLS_DUMP_LINE(toConsole, "HlsSession status: %d,(0-Alive, 1-Deading, 2-Dead) \n", m_status.load());
    HLS_DUMP_LINE(toConsole, "HlsSession session_url: %s \n", redactUrlForLog(m_session_content).c_str());
    HLS_DUMP_LINE(toConsole, "HlsSession streamsource_url: %s \n", redactUrlForLog(streamsource_url).c_str());
    HLS_DUMP_LINE(toConsole, "HlsSession data_provider: %p \n", static_cast<void*>(data_provider.get()));
    HLS_DUMP_LINE(toConsole, "HlsSession m_source_type: %d \n", m_source_type.load());
    HLS_DUMP_LINE(toConsole, "HlsSession seg_len: %d \n", m_seg_len.load());
    HLS_DUMP_LINE(toConsole, "HlsSession keepAlive: %d \n", m_keepAlive ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "HlsSession can_sent_data: %d \n", can_sent_data.load() ? 1 : 0);
    HLS_DUMP_LINE(toConsole, "HlsSession req_type: %d,(0-M3U8Req, 1-StreamReq, 2-NoReq, 3-InitMP4) \n", req_type.load());
    HLS_DUMP_LINE(toConsole, "HlsSession req_index: %d,(-1-m3u8, -2-initmp4, other- index) \n", req_index.load());
    HLS_DUMP_LINE(toConsole, "HlsSession stream_buffer: %p \n", static_cast<void*>(stream_buffer));
    HLS_DUMP_LINE(toConsole, "HlsSession m_alive_count: %d \n", m_alive_count.load());
    HLS_DUMP_LINE(toConsole, "HlsSession m_duration_count: %d \n", m_duration_count.load());
}

} // namespace Ostrel::Flumen
