// The sending side of an HLS session: replies, store events, segment
// delivery through the send buffer, and what follows a finished send.

#include "FlumenLog.h"
#include "Http/Hls/Server/HlsReplyReuse.h"
#include "Http/Hls/Server/HlsSession.h"
#include "Http/Hls/Transport/OfferedSend.h"
#include "Util/LogRedact.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

namespace {

// The result travels as the second word of the reply's ExtData, where send_response and
// StreamEvent branch on it. Types are compared as whole strings, so a caller that spells one
// differently gets "other", just like a reply without a type: a segment would then be queued
// without hold and reported without its body's length.
int contentKindOf(const char* type)
{
    if (!type) return HlsContentKind::other;
    if (std::strcmp(type, "application/vnd.apple.mpegurl") == 0) return HlsContentKind::playlist;
    if (std::strcmp(type, "video/octet-stream") == 0) return HlsContentKind::segment;
    if (std::strcmp(type, "video/mp4") == 0) return HlsContentKind::initSegment;
    if (std::strcmp(type, "application/xml") == 0) return HlsContentKind::crossDomain;
    return HlsContentKind::other;
}

constexpr uint64_t minQueueLimit = 1u << 20;
// The most room for a playlist's text a thread keeps between replies.
constexpr size_t keptPlaylistRoom = 64 * 1024;

} // namespace

// Queues the reply and returns: 0 means it is in the send buffer, not that it has left. The close
// a reply asks for happens in StreamEvent, once the send buffer reports it finished. A body passed
// here goes into the same frame as the header, while a segment's bytes follow separately through
// on_data.
int CHlsSession::send_response(int status, bool close, unsigned int length, const char* type, const char* body,
                               bool forceKeep, bool etag)
{
    if (!stream_buffer) return -1;
    const HlsSettings& s = CHlsConfig::instance()->view();
    // A 401 to a client that asked for the close ends the connection: it has
    // no body, so nothing else would tell the client it is complete.
    const bool keep = (status == httpStatusOk || (status == httpStatusUnauthorized && m_keepAlive) || forceKeep) && !close;
    // close outranks forceKeep and the status, so a 404 closes unless forced to stay. A segment's
    // 200 is passed with close false even when the client wants a close: the mode is then keep
    // while the header says close, and StreamEvent ends the connection after the last piece
    // instead.
    const int mode = keep ? HlsCloseMode::keep : HlsCloseMode::closeAfter;
    // The header says what will happen: a reply after which we close says so.
    const bool keepHeader = m_keepAlive && mode == HlsCloseMode::keep;
    // The thread's room for a reply's extra lines, kept from reply to reply.
    thread_local std::string extra;
    // The parts are joined as they are, so each must bring its own line ends.
    extra.assign(s.httpHead);
    // A streamed segment is still being made when its header goes out: its length is passed as 0
    // and the body is framed in chunks.
    const bool streamed = m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4;
    if (streamed && type && std::strstr(type, "video/octet-stream")) extra += "Transfer-Encoding: chunked\r\n";
    else if (length == 0 && keepHeader && status < httpStatusBadRequest)
        // Without a length an HTTP/1.1 client waits for the close that never
        // comes (the reply builder gives every error reply its length).
        extra += "Content-Length: 0\r\n";
    if (etag) extra += "ETag: static-m3u8-vod\r\n";
    Corsa::CMediaFrame frame;
    int r;
    {
        // Held from the key to the finished frame, because both m_corsLines and the reply helper's
        // extra head can be replaced by another request step.
        std::lock_guard<Fundus::CMutex> g(m_replyMutex);
        extra += m_corsLines;
        // The key has to hold everything that shapes the text getReply builds, its extra head
        // included. An input added to getReply but not here would let one client receive a reply
        // made for different values.
        const HlsReplyKey key{status, keepHeader, static_cast<int>(length), type, extra, m_reply.extraHead(), body};
        CHlsReplyReuse& reuse = CHlsReplyReuse::mine();
        if (reuse.find(key, frame)) {
            r = 0;
        } else {
            r = m_reply.getReply(status, keepHeader, static_cast<int>(length), type,
                                 extra.empty() ? nullptr : extra.c_str(), body, frame);
            if (r == 0) reuse.keep(key, frame);
        }
    }
    if (r < 0 || !frame.valid()) {
        FLUMEN_LOG(logError, "[%p], getReply fail \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logDebug, "[%p], response status:%d, length:%u\n", static_cast<void*>(this), status, length);
    const int kind = contentKindOf(type);
    // For other kinds the body is already inside the frame. A stored segment's is not, so its
    // length is added: a 200-byte header for a 500000-byte segment reports 500200.
    int reported = static_cast<int>(frame.size());
    if (kind == HlsContentKind::segment && length > 0) reported += static_cast<int>(length);
    CStreamBuffer::ExtData ext{mode, kind, reported};
    // A whole segment's header waits for the segment's first pieces: they
    // leave in the same write.
    const bool hold = kind == HlsContentKind::segment && length > 0 && !streamed;
    stream_buffer->Put(frame, static_cast<unsigned>(frame.size()), StreamPiece::command, ext, hold);
    return 0;
}

// Has to run before the request's first reply. The lines are replaced on every request, so those
// made for one Origin do not go out with the answer to the next.
bool CHlsSession::takeCors(const CHttpMsgParser& request, const HlsSettings& s)
{
    const HttpHeadInfo& h = request.head();
    const bool preflight = h.method == "OPTIONS";
    std::lock_guard<Fundus::CMutex> g(m_replyMutex);
    // Into the room the last request's lines left.
    if (preflight)
        m_corsLines = s.cors.preflightHeaders(h.origin, "GET, HEAD, OPTIONS");
    else
        m_corsLines.assign(s.cors.replyLines(h.origin));
    return preflight;
}

void CHlsSession::sendPreflight()
{
    // Answered without the store: a preflight names no stream to open.
    send_response(httpStatusOk, !m_keepAlive, 0, nullptr, nullptr);
}

void CHlsSession::send_crossdomain(const HlsSettings& s)
{
    send_response(httpStatusOk, !m_keepAlive, static_cast<unsigned>(s.crossDomain.size()), "application/xml",
                  s.crossDomain.c_str());
}

// The type of info depends on the event: SegmentEventInfo for the two failures, an int length for
// segmentReady, SegmentFileInfo for segmentFile. The ready events and playlistFailed first swap
// req_type from the awaited request to none, so a repeated event, or one for a request already
// answered, finds no match and sends no second reply.
void CHlsSession::on_event(int type, void* info)
{
    if (!info) {
        FLUMEN_LOG(logError, "[%p], on_event value is null, type:%d \n", static_cast<void*>(this), type);
        return;
    }
    // Once closing has begun, late store events are dropped instead of queueing replies.
    if (m_status.load() != HlsSessionStatus::alive) return;
    switch (type) {
    case SegmentEvent::playlistFailed: {
        int expected = HlsRequestType::m3u8;
        if (!req_type.compare_exchange_strong(expected, HlsRequestType::none)) return;
        const auto* e = static_cast<const SegmentEventInfo*>(info);
        FLUMEN_LOG(logWarn, "[%p], M3U8InitFailed, code:%d \n", static_cast<void*>(this), e->code);
        std::string text;
        if (m_errorInBody && data_provider && data_provider->getErrorInfo(text))
            send_response(e->code, !m_keepAlive, static_cast<unsigned>(text.size()), nullptr, text.c_str());
        else
            send_response(e->code, !m_keepAlive, 0, nullptr, nullptr);
        return;
    }
    case SegmentEvent::playlistReady: {
        int expected = HlsRequestType::m3u8;
        if (!req_type.compare_exchange_strong(expected, HlsRequestType::none)) return;
        // The thread's rooms, kept from reply to reply: the playlist is
        // copied once into them and once into the reply.
        thread_local std::string content;
        thread_local std::string text;
        {
            // The lock covers the copy only, so the store and the send buffer are called without
            // it.
            std::lock_guard<std::recursive_mutex> g(m_mutex);
            content.assign(m_session_content);
        }
        text.clear();
        if (!data_provider || data_provider->getM3u8Content(content, text, m_sockType) < 0) {
            FLUMEN_LOG(logWarn, "[%p], get m3u8 playlist failed\n", static_cast<void*>(this));
            send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
            return;
        }
        const HlsSettings& s = CHlsConfig::instance()->view();
        bool etag = s.vodEtag && content.find("/vod/") != std::string::npos;
        send_response(httpStatusOk, !m_keepAlive, static_cast<unsigned>(text.size()), "application/vnd.apple.mpegurl",
                      text.c_str(), false, etag);
        // A recording's long list does not stay with the thread.
        if (text.capacity() > keptPlaylistRoom) std::string().swap(text);
        return;
    }
    case SegmentEvent::segmentReady: {
        int expected = HlsRequestType::stream;
        if (!req_type.compare_exchange_strong(expected, HlsRequestType::none)) return;
        const int length = *static_cast<const int*>(info);
        if (m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4) {
            // m_seg_len has two uses: for a streamed segment it counts sent bytes up from 0, for a
            // stored one it counts the bytes still to send down to 0.
            m_seg_len = 0;
            send_response(httpStatusOk, false, 0, "video/octet-stream", nullptr);
            can_sent_data = true;
            return;
        }
        int none = 0;
        // The exchange succeeds only when the previous segment has been counted down to 0. A
        // remainder, or a length below 1, ends in a 404 that closes the connection.
        if (length >= 1 && m_seg_len.compare_exchange_strong(none, length)) {
            uint64_t largest = std::max<uint64_t>(m_largestSegment.load(), static_cast<uint64_t>(length));
            m_largestSegment = largest;
            const HlsSettings& s = CHlsConfig::instance()->view();
            // Without a configured bound the queue's limit follows the largest segment seen and
            // does not shrink again. A largest of 200000 bytes gives 865536, which is raised to
            // the floor of 1048576; one of 1000000 gives 4065536.
            if (s.maxQueuedBytes == 0 && stream_buffer)
                stream_buffer->setQueueLimit(std::max<uint64_t>(minQueueLimit, 4 * largest + 65536));
            // Data may be queued before the header has gone: it waits behind it.
            can_sent_data = true;
            send_response(httpStatusOk, false, static_cast<unsigned>(length), "video/octet-stream", nullptr);
        } else {
            FLUMEN_LOG(logWarn, "[%p], get SegLen failed, index:%d, m_seg_len:%d \n", static_cast<void*>(this),
                       req_index.load(), m_seg_len.load());
            send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
        }
        return;
    }
    case SegmentEvent::segmentFile: {
        const auto* f = static_cast<const SegmentFileInfo*>(info);
        const bool streamed = m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4;
        std::lock_guard<Fundus::CMutex> g(m_segFileMutex);
        // Storing null matters too: it drops the file of an earlier segment, so on_data queues the
        // coming pieces without a file span. The event has to precede the segment's first piece,
        // since the offset restarts at 0 here.
        m_segFile = m_sendFiles.load() && !streamed ? f->file : nullptr;
        m_segFileOffset = 0;
        return;
    }
    case SegmentEvent::initSegmentReady: {
        int expected = HlsRequestType::initMp4;
        if (!req_type.compare_exchange_strong(expected, HlsRequestType::none)) return;
        Corsa::CMediaFrame init;
        if (!data_provider || data_provider->getInitSegment(init) < 0 || !init.valid()) {
            FLUMEN_LOG(logError, "[%p], get mp4header fail \n", static_cast<void*>(this));
            send_response(httpStatusNotFound, true, 0, nullptr, nullptr);
            return;
        }
        send_response(httpStatusOk, !m_keepAlive, static_cast<unsigned>(init.size()), "video/mp4",
                      reinterpret_cast<const char*>(init.getBuffer()));
        return;
    }
    case SegmentEvent::statusError: {
        const auto* e = static_cast<const SegmentEventInfo*>(info);
        FLUMEN_LOG(logWarn, "[%p], event Status_Error \n", static_cast<void*>(this));
        // An internal error gets a reply of its own. Other errors close the connection, unless
        // error texts are sent in the body: then it is left open.
        if (e->code == httpStatusInternalError) {
            replyStoreRefusal();
        } else if (!m_errorInBody) {
            notify_close();
        }
        return;
    }
    default: return;
    }
}

void CHlsSession::on_data(int, Corsa::CMediaFrame& piece)
{
    if (!stream_buffer) return;
    const int slice = piece.getSlice();
    // For media the first word is the slice, not a close mode. OnSend and StreamEvent recognise
    // the segment's end by it.
    CStreamBuffer::ExtData ext{slice, 0, 0};
    // A stored segment comes whole, one piece after the other: its pieces
    // are gathered into large writes. A streamed one goes as it is made.
    const bool streamed = m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4;
    // The last piece is put without hold, so the gathered ones need not wait for more.
    const bool hold = !streamed && slice != Corsa::sliceLast;
    CStreamBuffer::FileSpan span;
    {
        std::lock_guard<Fundus::CMutex> g(m_segFileMutex);
        if (m_segFile) {
            // The segment's last piece takes the session's hold of the file over.
            if (slice == Corsa::sliceLast)
                span = CStreamBuffer::FileSpan{std::move(m_segFile), m_segFileOffset};
            else
                span = CStreamBuffer::FileSpan{m_segFile, m_segFileOffset};
            // Pieces lie back to back in the file: sizes 1000, 1000 and 500 get the offsets 0,
            // 1000 and 2000.
            m_segFileOffset += piece.size();
        }
    }
    stream_buffer->Put(piece, static_cast<unsigned>(piece.size()), StreamPiece::media, ext, hold, std::move(span));
    // A streamed store's slot also carries the segment nine numbers later:
    // the session lets go once its segment is whole.
    if (slice == Corsa::sliceLast && data_provider)
        data_provider->detachDataProc(req_index.load(), m_dataProc);
}

// Returns how many bytes the channel took, which may be fewer than offered, or -1 on failure. The
// first loop picks how many ranges from the front may go now, the second books the sent bytes.
long CHlsSession::OnSend(const CStreamBuffer::Range* ranges, unsigned int count)
{
    if (!m_channel || !ranges) return -1;
    unsigned int n = 0;
    while (n < count && n < CStreamBuffer::maxRanges) {
        const CStreamBuffer::Range& r = ranges[n];
        if (r.kind != StreamPiece::command && r.kind != StreamPiece::media) {
            if (n == 0) return -1;
            break;
        }
        // Media waits for segmentReady. With a command in front, the batch just ends before the
        // media; with media at the front, there is nothing that may be sent and the call fails.
        if (r.kind == StreamPiece::media && !can_sent_data.load()) {
            if (n > 0) break;
            FLUMEN_LOG(logWarn, "[%p], can not send data. \n", static_cast<void*>(this));
            return -1;
        }
        ++n;
        // A segment's end closes the batch: what follows belongs to the next
        // reply, which must have been granted first.
        if (r.kind == StreamPiece::media && r.record && r.record->first == Corsa::sliceLast) break;
    }
    const long w = sendOffered(*m_channel, ranges, n, m_sendFiles.load());
    if (w < 0) {
        FLUMEN_LOG(logInfo, "[%p], send data failed. \n", static_cast<void*>(this));
        return -1;
    }
    const bool streamed = m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4;
    long left = w;
    // Spreads the sent bytes over the ranges in order. With a command of 300 and media of 1000 and
    // 500, a result of 1000 means the whole command and 700 bytes of the first media range, so
    // m_seg_len moves by 700.
    for (unsigned int i = 0; i < n && left > 0; ++i) {
        const long size = static_cast<long>(ranges[i].bytes.size);
        const long part = std::min(left, size);
        left -= part;
        if (ranges[i].kind != StreamPiece::media) continue;
        if (streamed) {
            m_seg_len += static_cast<int>(part);
        } else {
            int rest = (m_seg_len -= static_cast<int>(part));
            // Below zero, more bytes have gone out than the header announced, and the client could
            // no longer tell where the next reply starts.
            if (rest < 0) {
                FLUMEN_LOG(logError, "[%p], sendleft:%d invalid \n", static_cast<void*>(this), rest);
                return -1;
            }
        }
        // The grant ends only when the last piece has gone completely; a partly sent one still
        // needs it for its rest. The next segment's media then waits for its own grant.
        if (part == size && ranges[i].record && ranges[i].record->first == Corsa::sliceLast) can_sent_data = false;
    }
    return w;
}

// Gathers what is to be done and acts at the end, with the close last, after the counters and the
// host's report. A result of 0 means the send failed: it closes without reporting anything.
void CHlsSession::StreamEvent(int result, int kind, CStreamBuffer::ExtData& ext)
{
    bool closing = false;
    bool report = false;
    int length = 0;
    int reported = HlsContentKind::segment;
    const bool streamed = m_kind == HlsSegmentKind::streamedTs || m_kind == HlsSegmentKind::streamedFmp4;
    if (result == 0) {
        FLUMEN_LOG(logInfo, "[%p], send net_exception. \n", static_cast<void*>(this));
        closing = true;
    } else if (kind == StreamPiece::command) {
        FLUMEN_LOG(logInfo, "[%p], cmd send finish\n", static_cast<void*>(this));
        // A stored segment is reported with its header, whose third word already includes the
        // body. A streamed one has no known size yet, so it is reported after its last piece, from
        // m_seg_len.
        if (!(ext.second == HlsContentKind::segment && streamed)) {
            report = true;
            length = ext.third;
            reported = ext.second;
        }
        if (ext.first == HlsCloseMode::closeAfter) closing = true;
    } else if (kind == StreamPiece::media && ext.first == Corsa::sliceLast) {
        FLUMEN_LOG(logInfo, "[%p], media send finish\n", static_cast<void*>(this));
        if (data_provider) data_provider->sendProc(req_index.load());
        if (streamed) {
            report = true;
            length = m_seg_len.load();
        }
        // Segment headers are queued with mode keep, so this is where a client that did not want
        // keep-alive gets its close.
        if (!m_keepAlive) closing = true;
    }
    if (report && m_server) {
        const HlsSettings& s = CHlsConfig::instance()->view();
        const int type = m_source_type.load();
        // The settings switch only the server's flow counter; m_sentBytes grows either way.
        if ((type == HlsSourceType::live && s.flowStat.live) || (type == HlsSourceType::playback && s.flowStat.vod))
            m_server->addFlowStat(type, static_cast<uint64_t>(length));
        m_sentBytes += static_cast<unsigned long long>(length);
    }
    if (report) reportToHost(reported, length);
    if (closing) notify_close();
}

// The key is copied so that the host's listener runs without the lock. The pointers in info refer
// to this call's copy and the session's address text, so the listener has to copy what it wants to
// keep.
void CHlsSession::reportToHost(int kind, int length)
{
    if (!m_observer) return;
    std::string key;
    {
        std::lock_guard<std::mutex> g(m_reportMutex);
        key = m_reportKey;
    }
    IHlsSessionObserver::ResponseInfo info;
    info.kind = kind;
    info.length = length;
    info.clientIp = m_remoteIp.c_str();
    info.streamKey = key.c_str();
    m_observer->notifyResponse(info);
}

} // namespace Ostrel::Flumen
