#include "Http/Hls/Server/HlsReplyReuse.h"

namespace Ostrel::Flumen {

namespace {

size_t bodySize(const HlsReplyKey& key) { return key.body && key.length > 0 ? static_cast<size_t>(key.length) : 0; }

} // namespace

bool CHlsReplyReuse::find(const HlsReplyKey& key, Corsa::CMediaFrame& out) const
{
    if (!m_valid || key.status != m_status || key.keepAlive != m_keepAlive || key.length != m_length) return false;
    if ((key.type != nullptr) != m_hasType || (key.type && m_type != key.type)) return false;
    const size_t n = bodySize(key);
    if ((n > 0) != m_hasBody || (n > 0 && m_body != std::string_view(key.body, n))) return false;
    if (m_extra != key.extraLines || m_own != key.ownLines) return false;
    out = m_frame;
    return true;
}

void CHlsReplyReuse::keep(const HlsReplyKey& key, const Corsa::CMediaFrame& frame)
{
    const size_t n = bodySize(key);
    m_valid = false;
    m_frame.reset();
    if (n > maxKeptBody || !frame.valid()) return;
    m_status = key.status;
    m_keepAlive = key.keepAlive;
    m_length = key.length;
    m_hasType = key.type != nullptr;
    m_type.assign(key.type ? key.type : "");
    m_hasBody = n > 0;
    m_body.assign(n > 0 ? key.body : "", n);
    m_extra.assign(key.extraLines);
    m_own.assign(key.ownLines);
    m_frame = frame;
    m_valid = true;
}

CHlsReplyReuse& CHlsReplyReuse::mine()
{
    thread_local CHlsReplyReuse reuse;
    return reuse;
}

} // namespace Ostrel::Flumen
