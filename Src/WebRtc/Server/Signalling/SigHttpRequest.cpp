#include "WebRtc/Server/Signalling/SigHttpRequest.h"

#include "Corsa/Separator/HttpBodyLength.h"
#include "Http/Protocol/HttpMsgParser.h"

#include <strings.h>

#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char* const paths[] = {"/webrtc/play/passive", "/webrtc/talk/passive", "/webrtc/videotalk/passive",
                             "/webrtc/play/",        "/webrtc/talk/",        "/webrtc/videotalk/",
                             nullptr};

// The value of a header in a header block (first occurrence, name without
// case), or false.
bool headerValue(const std::string& header, const char* name, std::string& value)
{
    size_t len = std::strlen(name);
    size_t at = header.find("\r\n");
    while (at != std::string::npos && at + 2 < header.size()) {
        size_t line = at + 2;
        size_t end = header.find("\r\n", line);
        if (end == std::string::npos) end = header.size();
        if (end - line > len && header[line + len] == ':' && strncasecmp(header.c_str() + line, name, len) == 0) {
            size_t v = line + len + 1;
            while (v < end && (header[v] == ' ' || header[v] == '\t')) ++v;
            size_t e = end;
            while (e > v && (header[e - 1] == ' ' || header[e - 1] == '\t')) --e;
            value = header.substr(v, e - v);
            return true;
        }
        at = end;
    }
    return false;
}

} // namespace

const char* const* sigSignallingPaths() { return paths; }

bool sigIsPassivePath(const std::string& path) { return path.find("/passive") != std::string::npos; }

int CSigRequestFramer::feed(const char* data, size_t n)
{
    if (m_request.complete) return SigFrameResult::complete;
    if (n > 0) {
        // Never more than one request's worth: header cap plus body cap.
        if (m_buffer.size() + n > maxHeader + m_maxBody + 4) return SigFrameResult::tooLarge;
        m_buffer.append(data, n);
    }
    return frame();
}

int CSigRequestFramer::next()
{
    if (!m_request.complete) return SigFrameResult::more;
    m_buffer.erase(0, m_headerEnd + m_request.declaredLength);
    m_headerEnd = 0;
    m_request = SigHttpRequest();
    return frame();
}

int CSigRequestFramer::frame()
{
    if (m_headerEnd == 0) {
        size_t blank = m_buffer.find("\r\n\r\n");
        if (blank == std::string::npos) return m_buffer.size() >= maxHeader ? SigFrameResult::tooLarge
                                                                           : SigFrameResult::more;
        if (blank + 4 > maxHeader) return SigFrameResult::tooLarge;
        m_headerEnd = blank + 4;
        SigHttpRequest r;
        r.header = m_buffer.substr(0, m_headerEnd);
        CHttpMsgParser parser;
        if (parser.parse(r.header) != 0) return SigFrameResult::bad;
        const HttpHeadInfo& head = parser.head();
        if (head.method == "OPTIONS")
            r.kind = SigRequestKind::options;
        else if (head.method == "POST")
            r.kind = SigRequestKind::post;
        else
            return SigFrameResult::bad;
        // Claimed by the request target alone, never by other header text.
        for (const char* const* p = paths; *p; ++p)
            if (head.uri.compare(0, std::strlen(*p), *p) == 0) {
                r.path = *p;
                break;
            }
        // Framed by the one reader of message lengths; the signalling takes
        // bodies of a declared length only, so a chunked one is refused too.
        const Corsa::HttpBodyLength framing = Corsa::readHttpBodyLength(
            reinterpret_cast<const uint8_t*>(r.header.data()), static_cast<uint32_t>(r.header.size()),
            Corsa::HttpLengthRules{});
        // A length beyond 32 bits is no length this side can hold: bad, not too large.
        if ((framing.framing != Corsa::HttpBodyFraming::none && framing.framing != Corsa::HttpBodyFraming::length) ||
            framing.length > 0xFFFFFFFFull)
            return SigFrameResult::bad;
        if (framing.length > m_maxBody) return SigFrameResult::tooLarge;
        r.declaredLength = static_cast<uint32_t>(framing.length);
        headerValue(r.header, "Authorization", r.authorization);
        m_request = std::move(r);
    }
    if (m_buffer.size() - m_headerEnd < m_request.declaredLength) return SigFrameResult::more;
    m_request.body = m_buffer.substr(m_headerEnd, m_request.declaredLength);
    m_request.complete = true;
    return SigFrameResult::complete;
}

} // namespace Ostrel::Flumen
