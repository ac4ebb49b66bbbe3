#pragma once

#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpRspParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/Utils/Variant.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace RtmpPeer {

using Bytes = std::vector<uint8_t>;

// One FLV tag: type 8, 9 or 18, its 32-bit timestamp and body.
struct FlvTag {
    uint8_t type = 0;
    uint32_t timestamp = 0;
    Bytes body;
};

bool readFlvFile(const std::string& path, std::vector<FlvTag>& tags);
bool writeFlvFile(const std::string& path, const std::vector<FlvTag>& tags);

// One received unit: a handshake block, an FLV tag (audio or video) or a
// message with its head record and decoded Variant.
struct Unit {
    bool handshake = false;
    int tag = -1;
    Ostrel::Flumen::RtmpFrameHead head{};
    Bytes bytes;                     // block, FLV tag, or message payload
    Ostrel::Flumen::Variant message; // decoded non-media message
};

// A blocking RTMP connection over one TCP socket, every wait bounded.
class CWire {
public:
    explicit CWire(int fd);
    ~CWire();
    CWire(const CWire&) = delete;
    CWire& operator=(const CWire&) = delete;

    bool send(const Corsa::CMediaFrame& frame);
    bool send(const uint8_t* data, size_t n);
    // The next unit; false on close, error or time-out. Non-media messages
    // are decoded with `codec` (server or client form by `server`).
    bool next(Unit& unit, Ostrel::Flumen::CRtmpParser& codec, bool server, int timeoutMs = 10000);
    Ostrel::Flumen::CRtmpSeparator& separator() { return m_sep; }
    Ostrel::Flumen::RtmpOutChannel* channels() { return m_channels; }
    uint64_t received() const { return m_received; }
    bool closed() const { return m_closed; }

private:
    bool pull(int timeoutMs);
    void capture(const char* kind, const uint8_t* data, size_t n);

    int m_fd;
    bool m_closed = false;
    uint64_t m_received = 0;
    Ostrel::Flumen::CRtmpSeparator m_sep;
    Ostrel::Flumen::RtmpOutChannel m_channels[320];
    std::deque<Unit> m_units;
    int m_captureId = 0;
    int m_messages = 0;
};

// Media message on chunk stream 20 (audio) or 21 (video), message stream 1.
bool sendTag(CWire& wire, Ostrel::Flumen::CRtmpParser& codec, const FlvTag& tag);

int acceptWithin(int listenFd, int timeoutMs);
int connectLoopback(int port);

// Server side of one connection: handshake, then answers a publisher
// (recording its tags) or a player (serving `tags`). True when the
// conversation ran to its end.
struct ServerResult {
    bool published = false;
    bool played = false;
    std::vector<FlvTag> tags; // what a publisher sent, script tag first
    Ostrel::Flumen::Variant connectObject; // the client's "connect" command object
    std::string failure;
};
// With `paced` the tags go out in real time, as a relay expects of a live
// source (it drops what its players' queues cannot hold).
ServerResult serveConnection(int fd, const std::vector<FlvTag>& tags, bool paced = false);

// Client side: publishes `tags` to rtmp://127.0.0.1:port/app/stream, or
// plays it until `wantTags` media tags arrived or the stream ended.
bool publishTo(int port, const std::string& app, const std::string& stream, const std::vector<FlvTag>& tags,
               bool digestHandshake, std::string& failure);
// The same on a connection already open.
bool publishOn(int fd, int port, const std::string& app, const std::string& stream, const std::vector<FlvTag>& tags,
               bool digestHandshake, std::string& failure);
bool playFrom(int port, const std::string& app, const std::string& stream, size_t wantTags,
              std::vector<FlvTag>& tags, std::string& failure);

// A player kept open: plays on construction (ok() says whether it got so
// far), then takes media tags as asked, acknowledging what it reads.
class CPlayer {
public:
    CPlayer(int port, const std::string& app, const std::string& stream);
    bool ok() const { return m_ok; }
    const std::string& failure() const { return m_failure; }
    // Until `more` further media tags (audio or video) arrived, 30 s at most.
    bool take(size_t more, std::vector<FlvTag>& tags);

private:
    CWire m_wire;
    Ostrel::Flumen::CRtmpReqParser m_codec;
    bool m_ok = false;
    std::string m_failure;
    uint64_t m_acked = 0;
};

} // namespace RtmpPeer
