/*
 * Builds and sends the short "service unavailable" answers for a connection that is turned away,
 * one for RTSP and one for HTTP. The RTSP form repeats the request's sequence number so that the
 * peer can match the answer to its request.
 */
#include "Rtsp/Server/OverCapReply.h"

#include "Http/Protocol/HttpStatus.h"
#include "Rtsp/RtspInfo.h"
#include "Rtsp/RtspStatus.h"
#include "Tessel/SockStream.h"

#include <cctype>
#include <cstdio>

namespace Ostrel::Flumen {

namespace {

// The digits of the head's CSeq line, empty when there is none. Only the
// head is read and only digits are taken: the value goes back to the peer.
std::string cseqOf(std::string_view request)
{
    // Without a blank line the search gives npos, and the whole text counts as the head.
    const size_t headEnd = request.find("\r\n\r\n");
    const std::string_view head = request.substr(0, headEnd);
    // Must stay in lower case, as only the request's side is lowered. The leading line break keeps
    // "X-CSeq:" from matching.
    constexpr std::string_view name = "\r\ncseq:";
    for (size_t at = 0; at + name.size() <= head.size(); ++at) {
        size_t i = 0;
        while (i < name.size() && std::tolower(static_cast<unsigned char>(head[at + i])) == name[i]) {
            ++i;
        }
        if (i != name.size()) {
            continue;
        }
        size_t value = at + name.size();
        while (value < head.size() && (head[value] == ' ' || head[value] == '\t')) {
            ++value;
        }
        std::string digits;
        // Stops at the first non-digit or after ten digits: "42abc" gives "42", and "abc" gives an
        // empty string, which drops the CSeq line from the reply.
        while (value < head.size() && digits.size() < 10 && std::isdigit(static_cast<unsigned char>(head[value]))) {
            digits.push_back(head[value++]);
        }
        return digits;
    }
    return {};
}

} // namespace

std::string rtspOverCapReply(std::string_view request)
{
    std::string reply = "RTSP/1.0 " + std::to_string(rtspStatusServiceUnavailable) + " " +
                        rtspReasonOf(rtspStatusServiceUnavailable) + "\r\n";
    const std::string cseq = cseqOf(request);
    if (!cseq.empty()) {
        reply += "CSeq: " + cseq + "\r\n";
    }
    reply += "Content-Length: 0\r\n\r\n";
    return reply;
}

std::string httpOverCapReply()
{
    return "HTTP/1.1 " + std::to_string(httpStatusServiceUnavailable) +
           " Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A single attempt: the result is dropped, so a failed or partial send is not retried.
void sendOverCapReply(Tessel::CSockStream& socket, const std::string& reply)
{
    (void)socket.Send(reply.data(), reply.size());
}

} // namespace Ostrel::Flumen
