#pragma once

#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// What a signalling request asks for.
namespace SigRequestKind {
inline constexpr int post = 0;
inline constexpr int options = 1;
inline constexpr int none = 99;
} // namespace SigRequestKind

// Outcome of CSigRequestFramer::feed.
namespace SigFrameResult {
inline constexpr int more = 0;       // wait for more bytes
inline constexpr int complete = 1;   // one whole request is in request()
inline constexpr int bad = -1;       // malformed: answer 400 and close
inline constexpr int tooLarge = -2;  // header or body beyond the caps: 413 and close
} // namespace SigFrameResult

// The paths a signalling POST may name (request target prefixes, the
// passive ones first since they extend the others).
FLUMEN_INTERNAL const char* const* sigSignallingPaths();
// True for the three "passive" paths.
FLUMEN_INTERNAL bool sigIsPassivePath(const std::string& path);

struct SigHttpRequest {
    bool complete = false;
    uint32_t declaredLength = 0;
    int kind = SigRequestKind::none;
    std::string body;
    std::string path;          // one of sigSignallingPaths(), empty when none
    std::string header;        // the header block (never logged as is)
    std::string authorization; // the Authorization value, empty when none
};

// Cuts one connection's bytes into signalling requests: the header is
// waited for (up to maxHeader bytes), read by the HTTP message parser, the
// body length read by the one message-length reader (Content-Length only,
// within the body cap; a Transfer-Encoding or a doubtful length is bad),
// and the body is taken up to exactly that length; bytes after it start
// the next request.
class FLUMEN_INTERNAL CSigRequestFramer {
public:
    static constexpr size_t maxHeader = 8192;
    static constexpr size_t defaultMaxBody = 64 * 1024;

    explicit CSigRequestFramer(size_t maxBody = defaultMaxBody) : m_maxBody(maxBody) {}

    // Takes n bytes; see SigFrameResult. After complete, call next() to
    // take the request and go on with the bytes that followed it.
    int feed(const char* data, size_t n);
    const SigHttpRequest& request() const { return m_request; }
    // Drops the finished request; the result of framing what is left.
    int next();
    size_t buffered() const { return m_buffer.size(); }

private:
    int frame();

    size_t m_maxBody;
    std::string m_buffer;
    size_t m_headerEnd = 0; // past "\r\n\r\n", 0 while the header is incomplete
    SigHttpRequest m_request;
};

} // namespace Ostrel::Flumen
