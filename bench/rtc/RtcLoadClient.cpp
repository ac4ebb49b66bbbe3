// A load client for the WebRTC fan-out benchmark: N viewers of one live
// channel, each with a UDP socket of its own, driven by one epoll loop (or
// --threads loops, each with a thread and a slice of the viewers).
// A viewer signals (flumen-host: one POST of a recvonly video offer;
// janus: create, attach the streaming plugin, watch, take its offer,
// answer, start), checks the server's candidate as the controlling ICE
// agent (USE-CANDIDATE, message integrity), answers the server's own
// checks, runs the DTLS client handshake with a self-signed certificate
// (the server's held to the fingerprint of its SDP), keys SRTP from the
// exporter and checks and decrypts every packet it receives (OpenSSL EVP). In a
// measuring window it counts the packets, bytes and RTP sequence gaps of
// each viewer and, given the server's process ids, reports its CPU seconds
// per gigabyte delivered.
//
//   rtc_load_client --flumen HOST:PORT --stream-url webrtc://...;token=...
//   rtc_load_client --janus HOST:PORT [--mountpoint ID]
//                   [--clients N] [--threads N] [--warmup S] [--seconds S] [--server-pid PID[,PID...]]
//
// Output is one line of JSON on standard output.

#include "common/ProcStats.h"
#include "rtc/DtlsSrtpClient.h"
#include "rtc/Signalling.h"
#include "rtc/StunCheck.h"
#include "WebRtc/Protocol/Utils/RtcProtoUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long an unanswered check waits before it is sent again. The tick in pump runs about every 50
// ms, so a retry goes out a little after the 200 ms, not exactly on it.
constexpr auto stunRetry = std::chrono::milliseconds(200);
// Once a check has been answered, checks go on at this slower pace to keep the server seeing a
// live peer.
constexpr auto consentInterval = std::chrono::seconds(2);
// Sent in each connectivity check. ICE looks at it only when both agents claim the same role, so
// sharing one value among the viewers does not matter.
constexpr uint64_t tieBreaker = 0x0102030405060708ULL;

enum class Server { flumen, janus };

// Sequence numbers of one SSRC inside the window: what arrived against
// what the first and highest numbers say was sent.
struct SequenceCount {
    uint32_t ssrc = 0;
    bool seen = false;
    // These are extended numbers, 64 bits wide, so that they keep rising when the 16-bit number on
    // the wire wraps.
    uint64_t first = 0, highest = 0, received = 0;

    void add(uint16_t seq)
    {
        if (!seen) {
            seen = true;
            first = highest = seq;
            received = 1;
            return;
        }
        // Extend the 16-bit number to the one nearest the highest so far.
        const uint16_t base = static_cast<uint16_t>(highest);
        // The signed 16-bit difference picks the shorter way round the circle. With highest 65535,
        // seq 2 gives step 3 and extends to 65538; a late 65535 after that gives step -3 and lands
        // on 65535 again, so it leaves highest alone.
        const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(seq - base));
        const int64_t extended = static_cast<int64_t>(highest) + step;
        // The comparison has to be signed, as a late packet near the start can extend below zero.
        // With first and highest 5, seq 65530 gives -6 and is dropped; as an unsigned number it
        // would become an enormous highest.
        if (extended < static_cast<int64_t>(first)) return; // from before the window
        highest = std::max<uint64_t>(highest, static_cast<uint64_t>(extended));
        ++received;
    }
    uint64_t lost() const
    {
        // Both ends count, hence the + 1. First 100, highest 109 and 8 received make 10 expected
        // and 2 lost. Packets missing after the highest one seen leave no gap and do not show.
        const uint64_t expected = seen ? highest - first + 1 : 0;
        // A duplicate raises received as well, so received can pass expected; the test keeps the
        // unsigned subtraction from wrapping.
        return expected > received ? expected - received : 0;
    }
};

// One viewer's connection and counters. While the loops run, a viewer is touched only by the loop
// whose slice holds it; main reads or changes it only between or after the pumps, when the threads
// are joined. That is why nothing here is locked or atomic.
struct Viewer {
    int fd = -1;
    std::string localUfrag, localPassword, remoteUfrag, remotePassword, remoteFingerprint;
    sockaddr_in remote{};
    // checked turns true once, on the first valid answer to our check, and lets the DTLS handshake
    // start. counting opens the measuring window. failed takes the viewer out of the timed work
    // for good.
    bool checked = false, counting = false, failed = false;
    std::string transaction;
    Clock::time_point lastCheck{};
    std::unique_ptr<Bench::DtlsSrtpClient> dtls = std::make_unique<Bench::DtlsSrtpClient>();
    // packets and bytes cover the window only, while srtpErrors grows from the first media packet
    // on, warm-up included.
    uint64_t packets = 0, bytes = 0, srtpErrors = 0;
    std::vector<SequenceCount> streams;
    // The reason for the failure, empty as long as there is none. join also uses it as its running
    // error state.
    std::string why;
};

struct Options {
    Server server = Server::flumen;
    std::string host, streamUrl;
    int port = 0, mountpoint = 1, clients = 10, threads = 1;
    double warmup = 6, seconds = 20;
    Bench::ServerProcesses servers;
};

std::string randomToken(std::mt19937& random, size_t size)
{
    // ICE allows only letters, digits, + and / in these tokens. sizeof counts the terminating zero
    // of the array, so the - 1 below keeps that byte from being drawn.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (size_t i = 0; i < size; ++i) out += alphabet[random() % (sizeof(alphabet) - 1)];
    return out;
}

bool splitHostPort(const std::string& text, std::string& host, int& port)
{
    // The last colon splits the text. An address that was never given is empty and fails here,
    // which is how a missing --flumen or --janus ends in the usage text.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    // atoi gives 0 for text that is not a number, which the return then refuses.
    port = std::atoi(text.c_str() + colon + 1);
    return port > 0;
}

// flumen-host: the answer to our offer.
std::string flumenAnswer(const Options& o, const std::string& offer, std::string& why)
{
    Json::Value request;
    request["streamurl"] = o.streamUrl;
    request["sdp"] = offer;
    const Bench::HttpReply reply = Bench::httpExchange(o.host, o.port, "POST", "/webrtc/play/",
                                                        Bench::writeJson(request));
    Json::Value body;
    // The order matters: the body is looked into only after it has parsed as an object. An
    // exchange that could not be read has status 0 and is reported as "signalling answered 0".
    if (reply.status != 200 || !Bench::parseJson(reply.body, body) || !body["sdp"].isString()) {
        why = "signalling answered " + std::to_string(reply.status);
        return {};
    }
    return body["sdp"].asString();
}

// One fixed transaction name is enough, since each reply comes back on its own HTTP exchange and
// neither janusNewId nor janusOfferSdp looks at the name.
Json::Value janusRequest(const char* kind)
{
    Json::Value r;
    r["janus"] = kind;
    r["transaction"] = "bench";
    return r;
}

// janus: the streaming plugin's offer for the mountpoint; the path of the
// handle lands in handlePath.
std::string janusOffer(const Options& o, std::string& sessionPath, std::string& handlePath, std::string& why)
{
    // Each step needs what the one before it gave: the session id makes the path for attach, the
    // handle id the path for watch. An id of 0 stands for a refusal, and each refusal returns an
    // empty SDP with the reason in why.
    const uint64_t session =
        Bench::janusNewId(Bench::httpExchange(o.host, o.port, "POST", "/janus",
                                              Bench::writeJson(janusRequest("create"))).body);
    if (!session) return why = "janus refused create", std::string();
    sessionPath = "/janus/" + std::to_string(session);
    Json::Value attach = janusRequest("attach");
    attach["plugin"] = "janus.plugin.streaming";
    const uint64_t handle =
        Bench::janusNewId(Bench::httpExchange(o.host, o.port, "POST", sessionPath, Bench::writeJson(attach)).body);
    if (!handle) return why = "janus refused attach", std::string();
    handlePath = sessionPath + "/" + std::to_string(handle);
    Json::Value watch = janusRequest("message");
    watch["body"]["request"] = "watch";
    watch["body"]["id"] = o.mountpoint;
    // Only the HTTP status is checked here, because the offer does not come in this reply; it
    // arrives as an event of the session and is fetched by the polls below.
    if (Bench::httpExchange(o.host, o.port, "POST", handlePath, Bench::writeJson(watch)).status != 200)
        return why = "janus refused watch", std::string();
    // A long poll can end with events that carry no offer, which janusOfferSdp turns into an empty
    // string; then the next poll is made, up to five. The events belong to the session, so the
    // path is the session's and not the handle's.
    for (int poll = 0; poll < 5; ++poll) {
        std::string sdp = Bench::janusOfferSdp(
            Bench::httpExchange(o.host, o.port, "GET", sessionPath + "?maxev=5", std::string()).body);
        if (!sdp.empty()) return sdp;
    }
    return why = "janus sent no offer", std::string();
}

bool janusStart(const Options& o, const std::string& handlePath, const std::string& answer)
{
    Json::Value start = janusRequest("message");
    start["body"]["request"] = "start";
    start["jsep"]["type"] = "answer";
    start["jsep"]["sdp"] = answer;
    if (Bench::httpExchange(o.host, o.port, "POST", handlePath, Bench::writeJson(start)).status != 200) return false;
    // The answer already carries our single host candidate, so the end of candidates is announced
    // at once.
    Json::Value done = janusRequest("trickle");
    done["candidate"]["completed"] = true;
    return Bench::httpExchange(o.host, o.port, "POST", handlePath, Bench::writeJson(done)).status == 200;
}

// Opens a non-blocking UDP socket on a port the kernel picks and hands that port back, as it has
// to stand in the SDP before any packet is sent. Returns -1 with nothing left open on failure.
int openSocket(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Joins are one after the other: the first viewers' packets wait while
    // the last ones shake hands.
    const int room = 4 << 20;
    // The forced size may pass the system's limit but needs a privilege. Without it the plain
    // option is tried, which the kernel caps; a smaller buffer is accepted silently.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof(any);
    // The zeroed address means any interface and port 0, so the port is known only after
    // getsockname has read it back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(any.sin_port);
    return fd;
}

void sendCheck(Viewer& v)
{
    // The user name of a check is the receiver's fragment first, then the sender's, and the
    // integrity key is the receiver's password. Checks coming from the server have both the other
    // way round, which is why onDatagram tries localPassword on them.
    const std::string check =
        Bench::stunBindingRequest(v.remoteUfrag + ":" + v.localUfrag, v.remotePassword, tieBreaker, v.transaction);
    send(v.fd, check.data(), check.size(), 0);
    v.lastCheck = Clock::now();
}

// Takes one viewer from nothing to its first ICE check. The signalling blocks, so the calling loop
// reads no media meanwhile. On false, why holds the reason; the socket may still be open and is
// closed at the end of main. The returns use the comma operator: the reason is assigned, then
// false is the result.
bool join(Viewer& v, const Options& o, const Bench::DtlsIdentity& identity, int epoll, uint64_t index,
          std::mt19937& random)
{
    Bench::LocalMedia local;
    // The socket comes before the signalling because its port goes into our SDP.
    v.fd = openSocket(local.port);
    if (v.fd < 0) return v.why = "no UDP socket", false;
    v.localUfrag = randomToken(random, 8);
    v.localPassword = randomToken(random, 24);
    local.ufrag = v.localUfrag;
    local.password = v.localPassword;
    local.fingerprint = identity.fingerprint();
    std::string remoteSdp, handlePath, sessionPath;
    if (o.server == Server::flumen) {
        // Here we offer and leave the DTLS role to the server, yet the client always starts the
        // handshake itself, so the server has to choose the passive side. In the janus branch we
        // answer and can say "active" outright.
        local.setup = "actpass";
        local.mid = "0";
        local.payload = "102";
        local.fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640028";
        remoteSdp = flumenAnswer(o, Bench::videoRecvOnlySdp(local), v.why);
    } else {
        remoteSdp = janusOffer(o, sessionPath, handlePath, v.why);
        Bench::VideoOffer video;
        // If there was no SDP at all, janusOffer has already set why, and that first reason is
        // kept. The same holds for the tests on why further down.
        if (!remoteSdp.empty() && !Bench::sdpVideoOffer(remoteSdp, video)) v.why = "janus offered no video";
        local.setup = "active";
        // An answer has to repeat the mid and payload number of the offer, so they are taken from
        // it and not chosen here.
        local.mid = video.mid;
        local.payload = video.payload;
        local.fmtp = video.fmtp;
        if (v.why.empty() && !janusStart(o, handlePath, Bench::videoRecvOnlySdp(local))) v.why = "janus refused start";
    }
    Bench::UdpCandidate candidate;
    if (v.why.empty() && !Bench::sdpUdpCandidate(remoteSdp, candidate)) v.why = "no UDP candidate";
    if (!v.why.empty()) return false;
    v.remoteUfrag = Bench::sdpAttribute(remoteSdp, "ice-ufrag");
    v.remotePassword = Bench::sdpAttribute(remoteSdp, "ice-pwd");
    const std::string fingerprint = Bench::sdpAttribute(remoteSdp, "fingerprint");
    // Only SHA-256 is accepted. The prefix is 8 characters long with its space, so substr(8)
    // leaves just the hex digits for the DTLS check.
    if (fingerprint.rfind("sha-256 ", 0) != 0) return v.why = "no SHA-256 fingerprint", false;
    v.remoteFingerprint = fingerprint.substr(8);
    v.remote.sin_family = AF_INET;
    v.remote.sin_port = htons(static_cast<uint16_t>(candidate.port));
    // Connecting a UDP socket sends nothing. It fixes the peer, so plain send and recv work from
    // here on and the kernel drops datagrams from other addresses.
    if (inet_pton(AF_INET, candidate.address.c_str(), &v.remote.sin_addr) != 1 ||
        connect(v.fd, reinterpret_cast<sockaddr*>(&v.remote), sizeof(v.remote)) != 0)
        return v.why = "bad candidate " + candidate.address, false;
    epoll_event e{};
    e.events = EPOLLIN;
    // The event carries the viewer's index in main's vector, not its descriptor. A viewer is
    // registered only here, so one whose signalling failed never turns up in epoll.
    e.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, v.fd, &e);
    // The first check also sets lastCheck, from which the tick times the retries.
    sendCheck(v);
    return true;
}

void onRtp(Viewer& v, uint8_t* data, size_t size)
{
    // The packet is checked and decrypted in place. SRTP leaves the RTP header in clear, so the
    // fields below sit at their usual offsets, and they are read only once the tag has proved them
    // genuine.
    const int plain = v.dtls->unprotect(data, size);
    if (plain < 12) {
        ++v.srtpErrors;
        return;
    }
    // Packets outside the window are still decrypted, which keeps the rollover counter in step for
    // when counting starts.
    if (!v.counting) return;
    ++v.packets;
    // The size as received, so RTP header and authentication tag are included, but not the UDP and
    // IP headers.
    v.bytes += size;
    const uint32_t ssrc = uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    const uint16_t seq = static_cast<uint16_t>(data[2] << 8 | data[3]);
    auto it = std::find_if(v.streams.begin(), v.streams.end(), [&](const SequenceCount& s) { return s.ssrc == ssrc; });
    if (it == v.streams.end()) {
        v.streams.push_back(SequenceCount{ssrc});
        // push_back may move the elements, so the iterator is taken anew.
        it = v.streams.end() - 1;
    }
    it->add(seq);
}

void onDatagram(Viewer& v, uint8_t* data, size_t size)
{
    const int kind = Ostrel::Flumen::classifyRtcPacket(data, size);
    if (kind == Ostrel::Flumen::RtcPacketKind::stun) {
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        Vimen::Stun::Message m;
        // The password tells the two kinds apart: requests of the server are keyed with ours,
        // answers to our checks with the server's. A message that fits neither is dropped without
        // a reply.
        if (Vimen::Stun::decode(bytes, m, &v.localPassword) && m.type == Vimen::Stun::bindingRequest) {
            sockaddr_storage from{};
            // The socket is connected, so the sender is taken to be the remote address and need
            // not be asked of recv.
            std::memcpy(&from, &v.remote, sizeof(v.remote));
            const std::string answer = Bench::stunBindingSuccess(m, from, v.localPassword);
            // Requests are answered even before our own check has succeeded, since the server's
            // checks run independently of ours.
            send(v.fd, answer.data(), answer.size(), 0);
        } else if (!v.checked && Vimen::Stun::decode(bytes, m, &v.remotePassword) &&
                   m.type == Vimen::Stun::bindingSuccess && m.transactionId == v.transaction) {
            v.checked = true;
        }
    } else if (kind == Ostrel::Flumen::RtcPacketKind::dtls) {
        v.dtls->onDatagram(data, size);
    } else if (kind == Ostrel::Flumen::RtcPacketKind::rtp && v.dtls->ready()) {
        onRtp(v, data, size); // RTCP, on the same port, is left unread
    }
}

bool parseOptions(int argc, char** argv, Options& o)
{
    std::string address;
    // Options come as pairs of name and value. An unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--flumen" || name == "--janus") {
            o.server = name == "--janus" ? Server::janus : Server::flumen;
            address = argv[i + 1];
        }
        if (name == "--stream-url") o.streamUrl = argv[i + 1];
        if (name == "--mountpoint") o.mountpoint = std::atoi(argv[i + 1]);
        if (name == "--clients") o.clients = std::atoi(argv[i + 1]);
        if (name == "--threads") o.threads = std::atoi(argv[i + 1]);
        if (name == "--warmup") o.warmup = std::atof(argv[i + 1]);
        if (name == "--seconds") o.seconds = std::atof(argv[i + 1]);
        if (name == "--server-pid") o.servers.parse(argv[i + 1]);
    }
    return splitHostPort(address, o.host, o.port) && o.clients > 0 &&
           (o.server == Server::janus || !o.streamUrl.empty());
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s --flumen HOST:PORT --stream-url URL | --janus HOST:PORT [--mountpoint ID] "
                             "[--clients N] [--threads N] [--warmup S] [--seconds S] [--server-pid PID[,PID...]]\n",
                     argv[0]);
        return 2;
    }
    // Each viewer takes a descriptor for its socket, and the usual soft limit is too low for a
    // thousand of them; a process may raise its soft limit up to the hard one by itself.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // All viewers share this one certificate. It is declared before them and so outlives the DTLS
    // sessions made from its context.
    Bench::DtlsIdentity identity;
    if (!identity.make()) {
        std::fprintf(stderr, "no DTLS identity\n");
        return 2;
    }
    const long rssBefore = o.servers.residentKb();

    // Sized once and never resized: the send callbacks keep pointers to the elements and epoll
    // keeps their indices.
    std::vector<Viewer> all(static_cast<size_t>(o.clients));
    // Each loop drives its own slice of the viewers (one epoll, one thread):
    // a thousand viewers' decryption is more than one core.
    struct Loop {
        // started is the next viewer to join, so those from begin up to started have had their
        // turn. It lives outside pump, which lets joins left over from the warm-up go on in the
        // window.
        size_t begin = 0, end = 0, started = 0;
        int epoll = -1;
        Clock::time_point lastTick = Clock::now();
    };
    // parseOptions has made sure that clients is at least 1, which clamp needs for a valid range.
    // No loop is left without a viewer.
    const size_t loopCount = static_cast<size_t>(std::clamp(o.threads, 1, o.clients));
    std::vector<Loop> loops(loopCount);
    for (size_t k = 0; k < loopCount; ++k) {
        // Multiplying before dividing spreads the remainder and leaves no gaps: 10 viewers on 3
        // loops give 0 to 3, 3 to 6 and 6 to 10.
        loops[k].begin = loops[k].started = all.size() * k / loopCount;
        loops[k].end = all.size() * (k + 1) / loopCount;
        loops[k].epoll = epoll_create1(0);
    }
    // Runs one loop for span seconds: at most one join, then the waiting datagrams, then, every 50
    // ms, the timed work. The time is looked at only between turns, so a slow join can make it run
    // longer.
    auto pump = [&](Loop& loop, double span) {
        std::mt19937 random(std::random_device{}());
        // Large enough for any UDP datagram, so none is cut short.
        std::vector<uint8_t> buffer(65536);
        const auto until = Clock::now() + std::chrono::duration<double>(span);
        std::vector<epoll_event> events(1024);
        while (Clock::now() < until) {
            // One join a turn, the earlier viewers' media drained in between.
            if (loop.started < loop.end) {
                Viewer& v = all[loop.started];
                if (!join(v, o, identity, loop.epoll, loop.started, random)) v.failed = true;
                ++loop.started;
            }
            // The 10 ms limit keeps joins and timers going when no packet arrives.
            const int n = epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()), 10);
            for (int k = 0; k < n; ++k) {
                Viewer& v = all[events[static_cast<size_t>(k)].data.u64];
                for (;;) {
                    const ssize_t got = recv(v.fd, buffer.data(), buffer.size(), 0);
                    // Normally the socket is empty here. An empty datagram ends the loop too, but
                    // epoll is level-triggered and reports whatever is left on the next turn.
                    if (got <= 0) break;
                    onDatagram(v, buffer.data(), static_cast<size_t>(got));
                }
            }
            const auto now = Clock::now();
            if (now - loop.lastTick < std::chrono::milliseconds(50)) continue;
            loop.lastTick = now;
            // Stops at started, as the viewers after it have no socket yet.
            for (size_t i = loop.begin; i < loop.started; ++i) {
                Viewer& v = all[i];
                if (v.failed) continue;
                if (!v.checked && now - v.lastCheck >= stunRetry) sendCheck(v);
                else if (v.checked && now - v.lastCheck >= consentInterval) sendCheck(v);
                // DTLS waits for an answered check, since a server need not take datagrams from an
                // address that ICE has not confirmed.
                if (v.checked && !v.dtls->started()) {
                    Viewer* self = &v;
                    v.dtls->start(identity.context(), v.remoteFingerprint,
                                  [self](const uint8_t* d, size_t s) { send(self->fd, d, s, 0); });
                }
                // Called on each tick, because a handshake flight lost on UDP is repeated only
                // when a timer asks for it.
                v.dtls->onTimer();
                if (v.dtls->failed()) v.failed = true, v.why = "DTLS handshake or fingerprint failed";
            }
        }
    };
    // Every loop for span seconds at once.
    auto pumpAll = [&](double span) {
        std::vector<std::thread> threads;
        // The calling thread runs loop 0 itself, so one loop needs no extra thread. k is captured
        // by value because it changes while the threads start.
        for (size_t k = 1; k < loopCount; ++k) threads.emplace_back([&, k] { pump(loops[k], span); });
        pump(loops[0], span);
        for (std::thread& t : threads) t.join();
    };
    pumpAll(o.warmup);
    // No loop is running at this point, so the plain flags can be set; the threads started next
    // see them. Viewers that have yet to join are included.
    for (Viewer& v : all) v.counting = true;
    const Bench::CpuTimes cpu0 = o.servers.cpu();
    const Bench::CpuTimes own0 = Bench::processCpuSeconds(getpid());
    const auto t0 = Clock::now();
    pumpAll(o.seconds);
    // Measured rather than taken from the option, as the loops can overrun; the bit rate is
    // divided by the real time.
    const double window = std::chrono::duration<double>(Clock::now() - t0).count();
    const Bench::CpuTimes cpu1 = o.servers.cpu();
    const Bench::CpuTimes own1 = Bench::processCpuSeconds(getpid());
    // Read before the sockets are closed, while the server still has its viewers.
    const long rssDuring = o.servers.residentKb();

    uint64_t bytes = 0, minPackets = UINT64_MAX, maxPackets = 0, lost = 0, srtpErrors = 0;
    int connected = 0;
    std::string firstWhy;
    for (const Viewer& v : all) {
        // The first viewer that is not connected supplies the one reason printed. One that neither
        // failed nor finished its handshake has no reason of its own and counts as "no DTLS".
        if (v.dtls->ready() && !v.failed) ++connected;
        else if (firstWhy.empty()) firstWhy = v.why.empty() ? "no DTLS" : v.why;
        bytes += v.bytes;
        minPackets = std::min(minPackets, v.packets);
        maxPackets = std::max(maxPackets, v.packets);
        srtpErrors += v.srtpErrors;
        for (const SequenceCount& s : v.streams) lost += s.lost();
    }
    if (minPackets == UINT64_MAX) minPackets = 0;
    if (!firstWhy.empty()) std::fprintf(stderr, "a viewer failed: %s\n", firstWhy.c_str());
    const double cpu = cpu1.total() - cpu0.total();
    const double user = cpu1.user - cpu0.user;
    const double gigabytes = double(bytes) / 1e9;
    // 250,000,000 bytes in 20 s print as 100.0 Mbit/s; 5 CPU seconds for 2.5 GB print as 2.000 per
    // gigabyte. With nothing delivered the ratios print as 0, since a division by zero would give
    // text that is not JSON.
    std::printf("{\"clients\":%d,\"connected\":%d,\"window_s\":%.2f,\"bytes\":%llu,\"mbit_s\":%.1f,"
                "\"min_packets\":%llu,\"max_packets\":%llu,\"lost\":%llu,\"srtp_errors\":%llu,"
                "\"server_cpu_s\":%.3f,\"server_user_s\":%.3f,\"cpu_s_per_gb\":%.3f,\"user_s_per_gb\":%.3f,"
                "\"rss_kb_before\":%ld,\"rss_kb_during\":%ld,\"client_cpu_s\":%.3f}\n",
                o.clients, connected, window, static_cast<unsigned long long>(bytes), double(bytes) * 8 / 1e6 / window,
                static_cast<unsigned long long>(minPackets), static_cast<unsigned long long>(maxPackets),
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(srtpErrors), cpu, user,
                gigabytes > 0 ? cpu / gigabytes : 0.0, gigabytes > 0 ? user / gigabytes : 0.0, rssBefore, rssDuring,
                own1.total() - own0.total());
    for (Viewer& v : all)
        if (v.fd >= 0) close(v.fd);
    for (Loop& loop : loops) close(loop.epoll);
    // Success means that every viewer connected and no sequence gap was counted. Status 1 is a run
    // that fell short of that, 2 one that never began.
    return connected == o.clients && lost == 0 ? 0 : 1;
}
