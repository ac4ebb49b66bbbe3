#pragma once
// The last reply a thread built for its HLS sessions, kept for the next
// session that would build the same bytes: a live channel's players ask for
// the same playlist, and for the same segment, within moments of each other,
// and a queued reply's frame is only ever read. Whatever goes into a reply
// is part of the key, so a reply with any other byte is built afresh.

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Ostrel::Flumen {

// Everything the reply builder writes from.
struct HlsReplyKey {
    int status = 0;
    bool keepAlive = false;
    int length = 0;
    const char* type = nullptr;
    std::string_view extraLines; // the session's lines
    std::string_view ownLines;   // the reply builder's own lines (a login's challenge)
    const char* body = nullptr;  // length bytes, or none
};

class FLUMEN_INTERNAL CHlsReplyReuse {
public:
    // Bodies beyond this are not kept (a recording's long list, an init segment).
    static constexpr size_t maxKeptBody = 16 * 1024;

    // The kept frame when key is the kept reply's.
    bool find(const HlsReplyKey& key, Corsa::CMediaFrame& out) const;
    void keep(const HlsReplyKey& key, const Corsa::CMediaFrame& frame);

    // The calling thread's.
    static CHlsReplyReuse& mine();

private:
    bool m_valid = false;
    int m_status = 0;
    bool m_keepAlive = false;
    int m_length = 0;
    bool m_hasType = false;
    bool m_hasBody = false;
    std::string m_type;
    std::string m_extra;
    std::string m_own;
    std::string m_body;
    Corsa::CMediaFrame m_frame;
};

} // namespace Ostrel::Flumen
