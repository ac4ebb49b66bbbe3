/*
 * Plays either end of an RTMP connection, so that tests can publish, play or serve FLV tags
 * against a peer. CWire owns the socket: pull() cuts received bytes into queued units, and next()
 * hands them out in order and has the codec parse those that are not media or handshake.
 * serveConnection is the server end and answers commands until a play or the end of input. The
 * client end runs handshake, connect and createStream, then publishes or plays. Both ends pass the
 * wire's one channels array to the message builders and the tag writer, so messages must be sent
 * in the order they are built.
 */
#include "RtmpPeerHarness.h"

#include "Rtmp/Protocol/RtmpBytes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

using namespace Ostrel::Flumen;

namespace RtmpPeer {

namespace {

constexpr uint32_t channelCount = 320;
constexpr size_t builderRoom = 4096;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Part milliseconds are
// dropped, so 0.9 ms left already counts as expired.
int msLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A fresh 4096-byte frame for one builder call.
struct Out {
    Corsa::CMediaFrame frame{builderRoom};
};

// Builds a command's arguments in order. publishOn passes an empty Variant, the stream and "live";
// the empty one fills the place of the command object.
Variant list(std::initializer_list<Variant> values)
{
    Variant v;
    v.SetIsArray(true);
    for (const Variant& e : values)
        v.PushToArray(e);
    return v;
}

Variant text(const std::string& s) { return Variant(s); }

// Gives "" for messages that are not commands, so callers can compare names without checking the
// message type first.
std::string functionOf(const Unit& u)
{
    Variant& m = const_cast<Variant&>(u.message);
    if (u.head.messageType != RtmpMessageType::invoke && u.head.messageType != RtmpMessageType::flexMessage)
        return "";
    return m["invoke"]["functionName"] == VariantType::VT_STR ? static_cast<std::string>(m["invoke"]["functionName"])
                                                               : "";
}

// Parameter 0 is the command object and 1 the value that follows it: await() reads the status info
// from 1, and connectAndCreate the new stream id.
Variant& paramOf(Unit& u, uint32_t i) { return u.message["invoke"]["parameters"][i]; }

// The script tag's metadata value ("onMetaData" first, then the value).
Variant metadataOf(const std::vector<FlvTag>& tags)
{
    for (const FlvTag& t : tags) {
        if (t.type != RtmpMessageType::notify)
            continue;
        CAMF0Serializer amf;
        const uint8_t* c = t.body.data();
        uint32_t r = static_cast<uint32_t>(t.body.size());
        Variant name, value;
        // Each read moves c forward and lowers r, so the second call picks up right behind the
        // name. The name itself is not compared; the first script tag that yields two values wins.
        if (amf.Read(c, r, name) && amf.Read(c, r, value))
            return value;
    }
    return Variant();
}

} // namespace

// The list must be empty on entry, because the result is judged by whether it holds a tag at the
// end.
bool readFlvFile(const std::string& path, std::vector<FlvTag>& tags)
{
    std::ifstream in(path, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 13 || std::memcmp(data.data(), "FLV", 3) != 0)
        return false;
    // The header states its own length, and the 4-byte size field before the first tag follows it:
    // 9 + 4 = 13.
    size_t at = readBe32(data.data() + 5) + 4;
    while (at + 11 <= data.size()) {
        const uint8_t* t = data.data() + at;
        FlvTag tag;
        tag.type = t[0];
        uint32_t size = readBe24(t + 1);
        tag.timestamp = readBe24(t + 4) | (uint32_t(t[7]) << 24);
        // A tag counts only when its trailing size field is there too. A 100-byte body at offset
        // 13 needs 13 + 11 + 100 + 4 = 128 bytes. A tag cut short ends the reading, and the
        // complete ones before it are kept.
        if (at + 11 + size + 4 > data.size())
            break;
        tag.body.assign(t + 11, t + 11 + size);
        tags.push_back(std::move(tag));
        at += 11 + size + 4;
    }
    return !tags.empty();
}

bool writeFlvFile(const std::string& path, const std::vector<FlvTag>& tags)
{
    std::ofstream out(path, std::ios::binary);
    // Flags 5 announce both audio and video, whatever the tags hold.
    const uint8_t header[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    for (const FlvTag& t : tags) {
        // Zero-filled, so the stream id in bytes 8 to 10 stays 0 as FLV requires.
        uint8_t h[11] = {};
        h[0] = t.type;
        writeBe24(h + 1, static_cast<uint32_t>(t.body.size()));
        writeBe24(h + 4, t.timestamp & 0xFFFFFF);
        h[7] = static_cast<uint8_t>(t.timestamp >> 24);
        out.write(reinterpret_cast<const char*>(h), sizeof h);
        out.write(reinterpret_cast<const char*>(t.body.data()), static_cast<std::streamsize>(t.body.size()));
        uint8_t prev[4];
        // The trailing size counts the tag header as well: a 100-byte body gives 111.
        writeBe32(prev, static_cast<uint32_t>(11 + t.body.size()));
        out.write(reinterpret_cast<const char*>(prev), 4);
    }
    // A failed open or write leaves the stream in a failed state, so one test covers the steps
    // above. Bytes still buffered are written when the stream is destroyed.
    return static_cast<bool>(out);
}

namespace {

// FLUMEN_RTMP_CAPTURE=<folder> keeps what each connection received and its
// first decoded messages there: the seeds of the RTMP fuzz targets.
std::string captureFolder()
{
    const char* dir = std::getenv("FLUMEN_RTMP_CAPTURE");
    return dir ? dir : "";
}

// Shared by all wires of the process and atomic, so connections made on different threads get
// different ids. The process id in the file name keeps parallel runs apart.
std::atomic<int> captureCount{0};

} // namespace

// Takes ownership of the descriptor. A -1 from a failed connect is accepted: poll() ignores
// negative descriptors, so the first send() fails when its wait runs out.
CWire::CWire(int fd) : m_fd(fd), m_captureId(captureCount++) {}

void CWire::capture(const char* kind, const uint8_t* data, size_t n)
{
    const std::string dir = captureFolder();
    if (dir.empty())
        return;
    // Append mode lets repeated calls of one kind build up a single file, such as 1234-0-stream
    // for process 1234 and wire 0.
    std::ofstream out(dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(m_captureId) + "-" + kind,
                      std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

CWire::~CWire()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The socket may take only part of the data, so the loop goes on with the rest: if 3000 of 5000
// bytes are taken, 2000 remain. The 10 seconds apply to each wait, not to the whole buffer.
bool CWire::send(const uint8_t* data, size_t n)
{
    while (n > 0) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process.
        ssize_t w = ::send(m_fd, data, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool CWire::send(const Corsa::CMediaFrame& frame) { return send(frame.getBuffer(), frame.size()); }

// Does at most one receive. False covers both a timeout and a lost connection; m_closed tells them
// apart. True does not promise a new unit, since a message may still be incomplete.
bool CWire::pull(int timeoutMs)
{
    if (m_closed)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    int room = 0;
    // The separator lends its own buffer and recv() fills it in place, which is why separate() is
    // told only the byte count.
    uint8_t* buf = m_sep.getBuffer(room);
    if (!buf)
        return false;
    ssize_t n = ::recv(m_fd, buf, static_cast<size_t>(room), 0);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_received += static_cast<uint64_t>(n);
    // The total already includes this read, so the read that passes the limit is left out whole:
    // 60000 bytes followed by 8000 keeps only the first 60000.
    if (m_received <= 65536)
        capture("stream", buf, static_cast<size_t>(n));
    const int before = m_sep.handshakeStatus();
    if (m_sep.separate(static_cast<unsigned>(n)) < 0) {
        m_closed = true;
        return false;
    }
    // Handshake blocks completed by this call come first among its frames. If the status went from
    // 0 to 2, frames 0 and 1 are handshake and the rest are messages.
    const int blocks = m_sep.handshakeStatus() - before;
    int count = 0;
    auto* frames = m_sep.getFrames(count);
    for (int i = 0; i < count; ++i) {
        Unit u;
        u.tag = frames[i].tag;
        u.handshake = i < blocks;
        const uint8_t* f = frames[i].frame.getBuffer();
        const size_t len = static_cast<size_t>(frames[i].length);
        // Handshake blocks can carry tag -1 too, so the flag has to be tested as well. A real
        // message starts with its header structure, copied out here, and the body follows.
        if (u.tag == -1 && !u.handshake) {
            std::memcpy(&u.head, f, sizeof u.head);
            u.bytes.assign(f + sizeof u.head, f + len);
            // The next chunk may already wait in the buffer: the new size
            // must apply before the next read.
            if (u.head.messageType == RtmpMessageType::setChunkSize && u.bytes.size() >= 4)
                m_sep.SetChunkSize(readBe32(u.bytes.data()) & 0x7FFFFFFF);
        } else {
            // Media keeps its 11-byte FLV header in front of the body; the consumers read type and
            // time from it and then skip it.
            u.bytes.assign(f, f + len);
        }
        m_units.push_back(std::move(u));
    }
    return true;
}

bool CWire::next(Unit& unit, CRtmpParser& codec, bool server, int timeoutMs)
{
    // A fixed end time makes timeoutMs cover the whole wait, however many pulls it takes.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The queue is looked at before m_closed, so units that arrived ahead of a disconnect are
    // still delivered.
    while (m_units.empty()) {
        if (m_closed || msLeft(end) == 0)
            return false;
        pull(msLeft(end));
    }
    unit = std::move(m_units.front());
    m_units.pop_front();
    if (!unit.handshake && unit.tag == -1) {
        CRtmpHeader h;
        h.format = unit.head.format;
        h.chunkStreamId = unit.head.chunkStreamId;
        h.timestamp = unit.head.timestamp;
        h.messageLength = unit.head.messageLength;
        h.messageType = unit.head.messageType;
        h.messageStreamId = unit.head.messageStreamId;
        h.isAbsolute = unit.head.isAbsolute;
        // Stored before parsing, so that unit.message carries the header along with the parsed
        // fields when it is passed on.
        unit.message["header"] = h.ToVariant();
        const uint8_t* p = unit.bytes.data();
        const uint32_t n = static_cast<uint32_t>(unit.bytes.size());
        // The count rises inside the test, so the files run from msg1 to msg40. Each seed starts
        // with the message type, because the body alone does not tell how to parse it.
        if (m_messages++ < 40) {
            Bytes seed{unit.head.messageType};
            seed.insert(seed.end(), unit.bytes.begin(), unit.bytes.end());
            capture(("msg" + std::to_string(m_messages)).c_str(), seed.data(), seed.size());
        }
        // The casts are unchecked: server must be true exactly when codec is a CRtmpRspParser, and
        // false for a CRtmpReqParser.
        if (server)
            static_cast<CRtmpRspParser&>(codec).parseRequest(unit.head.messageType, p, n, unit.message);
        else
            static_cast<CRtmpReqParser&>(codec).parseResponse(unit.head.messageType, p, n, unit.message);
    }
    return true;
}

namespace {

// Test access to the codec's chunk writer, which the media packer uses.
struct ChunkWriter : CRtmpParser {
    static int write(CRtmpParser& codec, RtmpOutChannel& ch, CRtmpHeader& h, const uint8_t* body, uint32_t n,
                     uint8_t* out, uint32_t& room)
    {
        // Naming the member through the derived struct satisfies the access rules, while the
        // pointer still belongs to CRtmpParser and so works on a codec that is no ChunkWriter.
        return (codec.*(&ChunkWriter::writeChunks))(ch, h, body, n, out, room, codec.outboundChunkSize());
    }
};

} // namespace

bool sendTag(CWire& wire, CRtmpParser& codec, const FlvTag& tag)
{
    CRtmpHeader h;
    // Anything that is not video goes to the audio channel; the callers leave script tags out
    // before they get here.
    h.chunkStreamId = tag.type == RtmpMessageType::video ? rtmpVideoChannel : rtmpAudioChannel;
    h.timestamp = tag.timestamp;
    h.messageLength = static_cast<uint32_t>(tag.body.size());
    h.messageType = tag.type;
    h.messageStreamId = 1;
    h.isAbsolute = true;
    const uint32_t chunk = codec.outboundChunkSize();
    // An upper bound with 5 bytes allowed per chunk. For a 10000-byte body and 4096-byte chunks
    // that is 10000 + 18 + 3 * 5 + 18 = 10051. The chunk size must not be 0.
    const size_t capacity = tag.body.size() + 18 + (tag.body.size() / chunk + 1) * 5 + 18;
    Corsa::CMediaFrame frame(capacity);
    uint32_t room = static_cast<uint32_t>(capacity);
    if (ChunkWriter::write(codec, wire.channels()[h.chunkStreamId], h, tag.body.data(), h.messageLength,
                           frame.getBuffer(), room) != 0)
        return false;
    // The writer lowers room to the space left over, so the difference is what it wrote. Without
    // the trim the unused tail would be sent too.
    frame.resize(capacity - room);
    return wire.send(frame);
}

// Returns -1 on a timeout as well as on a failed accept. The caller owns the returned descriptor
// until it hands it to a CWire.
int acceptWithin(int listenFd, int timeoutMs)
{
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    // A socket that was opened but could not connect is closed here, since the caller sees only
    // -1.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

namespace {

// Needs two handshake units in order: the first yields the answer to send, the second only
// completes the exchange and leaves nothing to send.
bool serverHandshake(CWire& w, CRtmpRspParser& codec, std::string& failure)
{
    Unit u;
    Corsa::CMediaFrame answer;
    if (!w.next(u, codec, true) || !u.handshake ||
        codec.performhandshake(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), answer) != 0 || !w.send(answer)) {
        failure = "no C0+C1 or no answer";
        return false;
    }
    Corsa::CMediaFrame none;
    if (!w.next(u, codec, true) || !u.handshake ||
        codec.performhandshake(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), none) != 0) {
        failure = "no C2";
        return false;
    }
    return true;
}

bool servePlay(CWire& w, CRtmpRspParser& s, Unit& play, const std::vector<FlvTag>& tags, bool paced)
{
    RtmpOutChannel* ch = w.channels();
    const uint32_t cs = play.head.chunkStreamId;
    Out a, b, c, d, e, f, g;
    Variant meta = metadataOf(tags);
    // Each message is sent right after it is built, and the first failure ends the chain. The
    // chunk size goes out before any tag, because sendTag cuts bodies by the codec's outbound size
    // and the peer has to know it by then.
    if (s.get_usercontrolstreambegin(ch, channelCount, a.frame, 1) != 0 || !w.send(a.frame) ||
        s.get_invoke_onstatus_streamplay_reset(ch, channelCount, b.frame, cs, 1, 0, true, 0, "Playing and resetting s.",
                                                "s", "flumen") != 0 ||
        !w.send(b.frame) ||
        s.get_invoke_onstatus_streamplay_start(ch, channelCount, c.frame, cs, 1, 0, true, 0, "Started playing s.", "s",
                                                "flumen") != 0 ||
        !w.send(c.frame) || s.get_notify_rtmpsample_access(ch, channelCount, d.frame, cs, 1, 0, true) != 0 ||
        !w.send(d.frame) || s.get_notify_onstatusdatastart(ch, channelCount, e.frame, cs, 1, 0, true) != 0 ||
        !w.send(e.frame) || s.get_notify_onmetadata(ch, channelCount, f.frame, cs, 1, 0, true, meta) != 0 ||
        !w.send(f.frame) || s.get_chunksize(ch, channelCount, g.frame, 4096) != 0 || !w.send(g.frame))
        return false;
    const auto start = Clock::now();
    for (const FlvTag& t : tags) {
        // Sleeping until a point counted from the common start keeps sending delays from adding
        // up. A tag stamped 2000 leaves two seconds after the start, and a tag that is already
        // late leaves at once.
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::milliseconds(t.timestamp));
        // Script tags are passed over because their metadata was sent above.
        if (t.type != RtmpMessageType::notify && !sendTag(w, s, t))
            return false;
    }
    Out eof, stop;
    return s.get_usercontrolstreameof(ch, channelCount, eof.frame, 1) == 0 && w.send(eof.frame) &&
           s.get_invoke_onstatus_streamplay_stop(ch, channelCount, stop.frame, cs, 1, 0, false, 0, "Stopped playing s.",
                                                 "s", "flumen") == 0 &&
           w.send(stop.frame);
}

} // namespace

// Owns fd through the wire, so the socket is closed on every return. The loop also ends when the
// peer closes or stays silent for 30 seconds; neither sets a failure, and a publisher's tags are
// returned then.
ServerResult serveConnection(int fd, const std::vector<FlvTag>& tags, bool paced)
{
    ServerResult result;
    CWire w(fd);
    CRtmpRspParser s;
    if (!serverHandshake(w, s, result.failure))
        return result;
    RtmpOutChannel* ch = w.channels();
    FlvTag script;
    Unit u;
    while (w.next(u, s, true, 30000)) {
        if (u.tag == RtmpFrameTag::video || u.tag == RtmpFrameTag::audio) {
            FlvTag t;
            t.type = u.bytes[0];
            t.timestamp = readBe24(u.bytes.data() + 4) | (uint32_t(u.bytes[7]) << 24);
            t.body.assign(u.bytes.begin() + 11, u.bytes.end());
            result.tags.push_back(std::move(t));
            continue;
        }
        if (u.head.messageType == RtmpMessageType::notify) {
            Variant& first = u.message["notify"]["params"][0u];
            if (first == VariantType::VT_STR && static_cast<std::string>(first) == "@setDataFrame") {
                script.type = RtmpMessageType::notify;
                // Drops the leading "@setDataFrame" string, 3 bytes of AMF0 marker and length plus
                // 13 characters, so the body starts with the next value as an FLV script tag does.
                // A later one replaces it.
                script.body.assign(u.bytes.begin() + 3 + 13, u.bytes.end());
            }
            continue;
        }
        const std::string fn = functionOf(u);
        Out a, b, c, d, e;
        // Stays true for commands without a branch below, which are passed over unanswered.
        bool ok = true;
        if (fn == "connect") {
            // Kept so that a test can check what the client sent in its connect command.
            result.connectObject = paramOf(u, 0);
            ok = s.get_winnacksize(ch, channelCount, a.frame) == 0 && w.send(a.frame) &&
                 s.get_peerbw(ch, channelCount, b.frame, rtmpDefaultWindowAckSize, rtmpPeerBandwidthDynamic) == 0 &&
                 w.send(b.frame) && s.get_usercontrolstreambegin(ch, channelCount, c.frame, 0) == 0 &&
                 w.send(c.frame) && s.get_invokeconnect_result(ch, channelCount, d.frame, u.message) == 0 &&
                 w.send(d.frame) && s.get_invoke_onbwdone(ch, channelCount, e.frame, 8192) == 0 && w.send(e.frame);
        } else if (fn == "releaseStream") {
            ok = s.get_invoke_releaseStream_result(ch, channelCount, a.frame, u.message) == 0 && w.send(a.frame);
        } else if (fn == "FCPublish") {
            ok = s.get_invoke_onFCPublish(ch, channelCount, a.frame, u.message) == 0 && w.send(a.frame);
        } else if (fn == "createStream") {
            // The stream id handed out is 1, the same id that servePlay and sendTag write into
            // their messages.
            ok = s.get_invoke_createstreamresult(ch, channelCount, a.frame, u.message, 1) == 0 && w.send(a.frame);
        } else if (fn == "publish") {
            ok = s.get_invoke_onstatus_stream_publish(ch, channelCount, a.frame, u.head.chunkStreamId, 1, 0, true, 0,
                                                      "s is now published.", "", "flumen") == 0 &&
                 w.send(a.frame);
            result.published = ok;
        } else if (fn == "play") {
            result.played = servePlay(w, s, u, tags, paced);
            if (!result.played)
                result.failure = "serving the tags failed";
            // A play ends the session: returning closes the socket once the stop status has been
            // sent.
            return result;
        }
        if (!ok) {
            result.failure = "answer to " + fn + " failed";
            return result;
        }
    }
    // The metadata was held apart from the media, so it is put in front, where an FLV file has it.
    if (!script.body.empty())
        result.tags.insert(result.tags.begin(), script);
    return result;
}

namespace {

// The call without input produces the client's opening block, and the server's first block
// produces the reply to it. The server's second block is only taken off the queue, so that it is
// not mistaken for the answer to connect.
bool clientHandshake(CWire& w, CRtmpReqParser& c, std::string& failure)
{
    Corsa::CMediaFrame c0c1, c2;
    Unit u;
    if (c.performhandshake(nullptr, 0, c0c1) != 0 || !w.send(c0c1) || !w.next(u, c, false) || !u.handshake ||
        c.performhandshake(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), c2) != 0 || !w.send(c2) ||
        !w.next(u, c, false) || !u.handshake) {
        failure = "handshake failed";
        return false;
    }
    return true;
}

// Waits for the answer to transaction `id` (or the status `code`); pings
// are answered on the way.
bool await(CWire& w, CRtmpReqParser& c, double id, const char* code, Unit& reply, std::string& failure)
{
    // One deadline for the whole wait, so pings and unrelated messages cannot prolong it.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (msLeft(end) > 0 && w.next(reply, c, false, msLeft(end))) {
        if (reply.head.messageType == RtmpMessageType::userControl &&
            static_cast<unsigned short>(reply.message["usrCtrl"]["type"]) == RtmpUserControl::pingRequest) {
            Out pong;
            c.get_pong(w.channels(), channelCount, pong.frame, static_cast<unsigned int>(reply.message["usrCtrl"]["ping"]));
            w.send(pong.frame);
            continue;
        }
        const std::string fn = functionOf(reply);
        // With a code given, id is not used. Other statuses are passed over, but one of level
        // "error" ends the wait at once with the server's code as the reason.
        if (code && fn == "onStatus") {
            Variant& info = paramOf(reply, 1);
            if (info.HasKey("code") && static_cast<std::string>(info["code"]) == code)
                return true;
            if (info.HasKey("level") && static_cast<std::string>(info["level"]) == "error") {
                failure = std::string("refused: ") + static_cast<std::string>(info["code"]);
                return false;
            }
        }
        // Ids are whole numbers, so comparing doubles is exact. While 2 is awaited, a late answer
        // to 1 is skipped.
        if (!code && (fn == "_result" || fn == "_error") &&
            static_cast<double>(reply.message["invoke"]["id"]) == id) {
            if (fn == "_error")
                failure = "_error";
            return fn == "_result";
        }
    }
    // to_string writes a double with six decimals, so a missing answer to id 2 reads "no answer to
    // 2.000000".
    if (failure.empty())
        failure = std::string("no answer to ") + (code ? code : std::to_string(id));
    return false;
}

bool connectAndCreate(CWire& w, CRtmpReqParser& c, int port, const std::string& app, uint32_t& streamId,
                      std::string& failure)
{
    RtmpOutChannel* ch = w.channels();
    const std::string tcUrl = "rtmp://127.0.0.1:" + std::to_string(port) + "/" + app;
    Variant cmd;
    cmd["app"] = app;
    cmd["type"] = "nonprivate";
    cmd["flashVer"] = "FMLE/3.0 (compatible; flumen-test)";
    cmd["swfUrl"] = tcUrl;
    cmd["tcUrl"] = tcUrl;
    Variant args = list({cmd});
    Out chunk, conn, create;
    Unit reply;
    Variant none;
    // The chunk size goes first, ahead of any command. The transaction id given to the builder
    // must equal the one given to await(): 1 for connect, 2 for createStream.
    if (c.get_chunksize(ch, channelCount, chunk.frame, 4096) != 0 || !w.send(chunk.frame) ||
        c.get_invokeconnect(ch, channelCount, conn.frame, 3, 0, 0, false, 1, args) != 0 || !w.send(conn.frame) ||
        !await(w, c, 1, nullptr, reply, failure))
        return false;
    if (c.get_invoke_create_stream(ch, channelCount, create.frame, 3, 0, 0, false, 2, none) != 0 ||
        !w.send(create.frame) || !await(w, c, 2, nullptr, reply, failure))
        return false;
    streamId = static_cast<unsigned int>(paramOf(reply, 1));
    return true;
}

} // namespace

bool publishTo(int port, const std::string& app, const std::string& stream, const std::vector<FlvTag>& tags,
               bool digestHandshake, std::string& failure)
{
    return publishOn(connectLoopback(port), port, app, stream, tags, digestHandshake, failure);
}

// Takes over fd, which is closed on return whether or not publishing worked. The port is only used
// to build the tcUrl.
bool publishOn(int fd, int port, const std::string& app, const std::string& stream, const std::vector<FlvTag>& tags,
               bool digestHandshake, std::string& failure)
{
    CWire w(fd);
    CRtmpReqParser c;
    const uint8_t digest = digestHandshake ? 1 : 0;
    // Has to come before clientHandshake, whose first call already builds the opening block.
    c.setOption(5, &digest, 1);
    uint32_t streamId = 0;
    if (!clientHandshake(w, c, failure) || !connectAndCreate(w, c, port, app, streamId, failure))
        return false;
    RtmpOutChannel* ch = w.channels();
    Out pub, meta, del;
    Unit reply;
    Variant args = list({Variant(), text(stream), text("live")});
    // Waits for the status code rather than for transaction 3, so the id passed to await() is a
    // mere filler. No media is sent before the server has accepted the stream.
    if (c.get_invoke_publish(ch, channelCount, pub.frame, 4, streamId, 0, false, 3, args) != 0 || !w.send(pub.frame) ||
        !await(w, c, 0, "NetStream.Publish.Start", reply, failure))
        return false;
    Variant metadata = metadataOf(tags);
    if (c.get_notify_onmetadata(ch, channelCount, meta.frame, 4, streamId, 0, false, metadata) != 0 ||
        !w.send(meta.frame)) {
        failure = "metadata not sent";
        return false;
    }
    // Tags go out as fast as the socket takes them; their timestamps do not slow the sending.
    for (const FlvTag& t : tags) {
        if (t.type != RtmpMessageType::notify && !sendTag(w, c, t)) {
            failure = "tag not sent";
            return false;
        }
    }
    // The stream id travels as an AMF number, hence the double. No answer is awaited, and the wire
    // closes on return.
    Variant delArgs = list({Variant(), Variant(static_cast<double>(streamId))});
    if (c.get_invoke_delete_stream(ch, channelCount, del.frame, 3, 0, 0, false, 4, delArgs) != 0 ||
        !w.send(del.frame)) {
        failure = "deleteStream not sent";
        return false;
    }
    return true;
}

// Reports trouble through m_failure and leaves m_ok false, which makes take() return at once. The
// play status is not awaited here; take() passes over it on its way to the media.
CPlayer::CPlayer(int port, const std::string& app, const std::string& stream) : m_wire(connectLoopback(port))
{
    uint32_t streamId = 0;
    if (!clientHandshake(m_wire, m_codec, m_failure) || !connectAndCreate(m_wire, m_codec, port, app, streamId, m_failure))
        return;
    RtmpOutChannel* ch = m_wire.channels();
    Out play, buf;
    Variant args = list({Variant(), text(stream)});
    if (m_codec.get_invoke_play(ch, channelCount, play.frame, 8, streamId, 0, false, 3, args) != 0 ||
        !m_wire.send(play.frame) ||
        m_codec.get_usercontrol_set_buf_len(ch, channelCount, buf.frame, streamId, 30000) != 0 ||
        !m_wire.send(buf.frame)) {
        m_failure = "play not sent";
        return;
    }
    m_ok = true;
}

// Can be called repeatedly on the open connection: more counts the tags of this call alone, and
// new ones are appended. After a timeout or disconnect the tags received so far stay in the list.
bool CPlayer::take(size_t more, std::vector<FlvTag>& tags)
{
    if (!m_ok) return false;
    RtmpOutChannel* ch = m_wire.channels();
    Out ack;
    Unit u;
    const auto end = Clock::now() + std::chrono::seconds(30);
    size_t media = 0;
    while (media < more && msLeft(end) > 0 && m_wire.next(u, m_codec, false, msLeft(end))) {
        // Acknowledges after more than 1000000 further bytes, since a server may hold back data
        // until its window is acknowledged.
        if (m_wire.received() - m_acked > 1000000) {
            m_acked = m_wire.received();
            // The frame is reused for each acknowledgement, so the previous one must be cleared
            // out first.
            ack.frame.clear();
            m_codec.get_receivedack(ch, channelCount, ack.frame, static_cast<uint32_t>(m_acked));
            m_wire.send(ack.frame);
        }
        if (u.tag == RtmpFrameTag::video || u.tag == RtmpFrameTag::audio) {
            FlvTag t;
            t.type = u.bytes[0];
            t.timestamp = readBe24(u.bytes.data() + 4) | (uint32_t(u.bytes[7]) << 24);
            t.body.assign(u.bytes.begin() + 11, u.bytes.end());
            tags.push_back(std::move(t));
            ++media;
        }
    }
    if (media < more)
        m_failure = "received " + std::to_string(media) + " of " + std::to_string(more) + " tags";
    return media >= more;
}

bool playFrom(int port, const std::string& app, const std::string& stream, size_t wantTags,
              std::vector<FlvTag>& tags, std::string& failure)
{
    CPlayer player(port, app, stream);
    const bool got = player.take(wantTags, tags);
    // Copied even on success, when it is normally empty; the player and its connection end with
    // this call.
    failure = player.failure();
    return got;
}

} // namespace RtmpPeer
