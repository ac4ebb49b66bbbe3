#pragma once
// The signalling a viewer of the load client does before any media: one
// blocking HTTP exchange per request (Connection: close), the JSON replies
// of flumen-host and of janus's HTTP API, and the SDP lines both need.

#include "common/TcpConnect.h"

#include <json/json.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

namespace Bench {

struct HttpReply {
    int status = 0;
    std::string body;
};

// A chunked body joined; what follows a malformed size is left out.
inline std::string dechunk(const std::string& body)
{
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t line = body.find("\r\n", at);
        if (line == std::string::npos) break;
        const size_t size = std::strtoull(body.c_str() + at, nullptr, 16);
        if (size == 0 || line + 2 + size > body.size()) break;
        out.append(body, line + 2, size);
        at = line + 2 + size + 2;
    }
    return out;
}

// Whether the reply holds its head and the whole body its Content-Length
// gives (a server may keep the connection open despite "close").
inline bool replyComplete(const std::string& reply)
{
    const size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    std::string lower = reply.substr(0, head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t field = lower.find("\r\ncontent-length:");
    return field != std::string::npos &&
           reply.size() - head - 4 >= std::strtoull(lower.c_str() + field + 17, nullptr, 10);
}

// One request, the whole reply; status 0 when the server could not be read.
inline HttpReply httpExchange(const std::string& host, int port, const std::string& method, const std::string& path,
                              const std::string& body, int timeoutMs = 40000)
{
    HttpReply out;
    const int fd = connectNonBlocking(host, port);
    if (fd < 0) return out;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::string reply;
    size_t sent = 0;
    for (;;) {
        pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, timeoutMs) <= 0) break;
        if (sent < request.size()) {
            const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
            if (n <= 0 && errno != EAGAIN) break;
            if (n > 0) sent += static_cast<size_t>(n);
            continue;
        }
        char buf[16384];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0) break;
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) reply.append(buf, static_cast<size_t>(n));
        if (replyComplete(reply)) break;
    }
    close(fd);
    const size_t head = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.", 0) != 0 || head == std::string::npos) return out;
    out.status = std::atoi(reply.c_str() + 9);
    out.body = reply.substr(head + 4);
    std::string lower = reply.substr(0, head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) out.body = dechunk(out.body);
    return out;
}

inline bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &out, &errors) && out.isObject();
}

inline std::string writeJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// janus's answer to "create" or "attach": the new id, or 0 when it refused.
inline uint64_t janusNewId(const std::string& body)
{
    Json::Value reply;
    if (!parseJson(body, reply) || reply["janus"].asString() != "success") return 0;
    const Json::Value& id = reply["data"]["id"];
    return id.isUInt64() ? id.asUInt64() : 0;
}

// The SDP of a "jsep" offer among the events of a long poll (an object or
// an array of them); empty when none carries one.
inline std::string janusOfferSdp(const std::string& body)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(body);
    Json::Value events;
    if (!Json::parseFromStream(builder, in, &events, &errors)) return {};
    if (events.isObject()) {
        Json::Value one = events;
        events = Json::Value(Json::arrayValue);
        events.append(one);
    }
    if (!events.isArray()) return {};
    for (const Json::Value& e : events)
        if (e.isObject() && e["jsep"].isObject() && e["jsep"]["type"].asString() == "offer")
            return e["jsep"]["sdp"].asString();
    return {};
}

// The value of the first "a=NAME:" line, empty when there is none.
inline std::string sdpAttribute(const std::string& sdp, const std::string& name)
{
    const std::string key = "a=" + name + ":";
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return {};
}

struct UdpCandidate {
    std::string address;
    int port = 0;
};

// The first IPv4 UDP candidate of an SDP ("a=candidate:F C udp P ADDR PORT typ ...").
inline bool sdpUdpCandidate(const std::string& sdp, UdpCandidate& out)
{
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("a=candidate:", 0) != 0) continue;
        std::istringstream fields(line.substr(12));
        std::string foundation, component, transport, priority, address, port;
        fields >> foundation >> component >> transport >> priority >> address >> port;
        if ((transport == "udp" || transport == "UDP") && address.find(':') == std::string::npos &&
            component == "1") {
            out.address = address;
            out.port = std::atoi(port.c_str());
            return out.port > 0;
        }
    }
    return false;
}

// The video section's first payload type, its mid and its fmtp, for an
// answer that takes what the offer gives.
struct VideoOffer {
    std::string mid, payload, fmtp;
};

inline bool sdpVideoOffer(const std::string& sdp, VideoOffer& out)
{
    out = VideoOffer{};
    std::istringstream lines(sdp);
    std::string line;
    bool inVideo = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            if (inVideo) break;
            inVideo = line.rfind("m=video ", 0) == 0;
            if (inVideo) {
                std::istringstream fields(line);
                std::string m, port, proto;
                fields >> m >> port >> proto >> out.payload;
            }
        } else if (inVideo && line.rfind("a=mid:", 0) == 0) {
            out.mid = line.substr(6);
        } else if (inVideo && line.rfind("a=fmtp:" + out.payload + " ", 0) == 0) {
            out.fmtp = line.substr(8 + out.payload.size());
        }
    }
    return !out.payload.empty() && !out.mid.empty();
}

struct LocalMedia {
    std::string ufrag, password, fingerprint, setup, mid, payload, fmtp;
    int port = 0;
};

// Our side: recvonly H.264 video over one bundled, muxed transport.
inline std::string videoRecvOnlySdp(const LocalMedia& m)
{
    std::ostringstream s;
    s << "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " << m.mid
      << "\r\na=msid-semantic: WMS\r\nm=video 9 UDP/TLS/RTP/SAVPF " << m.payload
      << "\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:" << m.ufrag << "\r\na=ice-pwd:" << m.password
      << "\r\na=fingerprint:sha-256 " << m.fingerprint << "\r\na=setup:" << m.setup << "\r\na=mid:" << m.mid
      << "\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:" << m.payload << " H264/90000\r\na=fmtp:" << m.payload << " "
      << m.fmtp << "\r\na=candidate:1 1 udp 2130706431 127.0.0.1 " << m.port << " typ host\r\n";
    return s.str();
}

} // namespace Bench
