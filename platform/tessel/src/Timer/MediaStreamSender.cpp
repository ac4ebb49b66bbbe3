#include "Tessel/MediaStreamSender.h"

#include "Tessel/SockStream.h"

namespace Tessel {

CMediaStreamSender::CMediaStreamSender() = default;
CMediaStreamSender::~CMediaStreamSender() = default;

int CMediaStreamSender::Attach(const Memory::TSharedPtr<CSock>& sock)
{
    if (!sock || !sock->IsValid())
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sock = sock;
    return 0;
}

int CMediaStreamSender::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sock.reset();
    return 0;
}

int CMediaStreamSender::SendOtherData(const char* text, int len)
{
    if (!text || len < 0)
        return -1;
    Memory::TSharedPtr<CSock> sock;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sock = m_sock;
    }
    if (!sock)
        return -1;
    if (auto* stream = dynamic_cast<CSockStream*>(sock.get()))
        return stream->Send_n(text, static_cast<size_t>(len), kSendTimeoutUs) == len ? 0 : -1;
    return sock->Send(text, static_cast<size_t>(len)) == len ? 0 : -1;
}

int CMediaStreamSender::Close()
{
    Detach();
    return CNetHandler::Close();
}

int CMediaStreamSender::handle_close(CNetHandler*)
{
    delete this;
    return 0;
}

} // namespace Tessel
