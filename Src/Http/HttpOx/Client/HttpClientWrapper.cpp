// The wrapper's life (creation, close, deletion on the reactor), its starts
// and the adapters that turn the client's callbacks into the host's.
#include "Http/HttpOx/Client/HttpClientWrapper.h"

#include "Http/HttpOx/Client/HttpClientPlayRange.h"

#include "FlumenLog.h"

#include "Tessel/QuicConfig.h"
#include "Tessel/SockStream.h"

#include <json/json.h>

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

CHttpClientWrapper::CHttpClientWrapper(void* user, const Component::TComPtr<IHttpStreamClient>& client)
    : m_client(client), m_user(user), m_gate(std::make_shared<CHttpClientCallbackGate>())
{
    FLUMEN_LOG(logInfo, "[%p], create CHttpClientWrapper, client:%p\n", static_cast<void*>(this),
               static_cast<void*>(client.get()));
}

CHttpClientWrapper::~CHttpClientWrapper()
{
    FLUMEN_LOG(logInfo, "[%p], destroy CHttpClientWrapper\n", static_cast<void*>(this));
}

int CHttpClientWrapper::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

Component::TComPtr<IHttpStreamClient> CHttpClientWrapper::client()
{
    Fundus::CGuard guard(m_mutex);
    return m_client;
}

bool CHttpClientWrapper::enterCallback(Memory::TSharedPtr<CHttpClientCallbackGate>& gate)
{
    gate = m_gate;
    return gate->enter();
}

void CHttpClientWrapper::leaveCallback(const Memory::TSharedPtr<CHttpClientCallbackGate>& gate)
{
    if (gate->leave())
        finishClose();
}

int CHttpClientWrapper::handle_message(long, unsigned int msg, long param)
{
    Memory::TSharedPtr<CHttpClientCallbackGate> gate;
    if (!enterCallback(gate))
        return 0;
    HttpClientStateProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_stateProc;
    }
    if (proc)
        proc(static_cast<int>(msg), static_cast<int>(param), m_user, nullptr);
    leaveCallback(gate);
    return 0;
}

int CHttpClientWrapper::onFrame(int mediaIndex, Corsa::CMediaFrame& frame, StreamFeedbackInfo& feedback)
{
    Memory::TSharedPtr<CHttpClientCallbackGate> gate;
    if (!enterCallback(gate))
        return -1;
    ::HttpClientFrameProc frameProc;
    ::HttpClientFrameProcExt frameProcExt;
    {
        Fundus::CGuard guard(m_mutex);
        frameProc = m_frameProc;
        frameProcExt = m_frameProcExt;
    }
    HttpClientFrameInfo info;
    memset(&info, 0, sizeof info);
    info.mediaIndex = static_cast<uint32_t>(mediaIndex);
    info.type = static_cast<uint32_t>(frame.getType());
    info.size = static_cast<uint32_t>(frame.size());
    info.data = frame.getBuffer();
    info.pts = frame.getPts(0);
    info.operId = frame.getOperId();
    int result = -1;
    if (frameProc) {
        result = frameProc(info.data, info.size, m_user, &info);
    } else if (frameProcExt) {
        StreamFeedbackInfo local;
        memset(static_cast<void*>(&local), 0, sizeof local);
        result = frameProcExt(info.data, info.size, m_user, &info, &local);
        feedback.bufferTime = local.bufferTime;
        feedback.frameRate = local.frameRate;
    }
    leaveCallback(gate);
    return result;
}

void CHttpClientWrapper::onMessage(const char* text)
{
    Memory::TSharedPtr<CHttpClientCallbackGate> gate;
    if (!enterCallback(gate))
        return;
    HttpClientMessageProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_messageProc;
    }
    if (proc && text)
        proc(text, m_user, nullptr, nullptr);
    leaveCallback(gate);
}

void CHttpClientWrapper::onReport(Json::Value& report)
{
    Memory::TSharedPtr<CHttpClientCallbackGate> gate;
    if (!enterCallback(gate))
        return;
    HttpClientEventProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_eventProc;
    }
    if (proc) {
        std::string text = report.toStyledString();
        proc(m_user, text.c_str(), static_cast<int>(text.size()), nullptr, nullptr);
    }
    leaveCallback(gate);
}

int CHttpClientWrapper::initClient(int sockType)
{
    void* self = static_cast<void*>(this);
    Component::TComPtr<IHttpStreamClient> client;
    std::string url;
    {
        Fundus::CGuard guard(m_mutex);
        client = m_client;
        url = m_url;
    }
    if (!client) {
        FLUMEN_LOG(logError, "m_client is null!\n");
        return -1;
    }
    IHttpStreamClient::MsgProc messageProc(&CHttpClientWrapper::onMessage, this);
    switch (sockType) {
    case HTTP_CLIENT_SOCK_TCP:
        return client->init(url.c_str(), GetID(), Tessel::CSock::SOCK_TYPE_TCP, messageProc, nullptr);
    case HTTP_CLIENT_SOCK_TLS:
        return client->init(url.c_str(), GetID(), Tessel::CSock::SOCK_TYPE_SSL_ASYNC, messageProc, nullptr);
    case HTTP_CLIENT_SOCK_UDT:
        return client->init(url.c_str(), GetID(), Tessel::CSock::SOCK_TYPE_UDT, messageProc, nullptr);
    case HTTP_CLIENT_SOCK_QUIC: {
        // The connection reads the record during init only.
        Tessel::zquic_client_ssl_config quic{};
        quic.bytes[1] = 1;
        return client->init(url.c_str(), GetID(), Tessel::CSock::SOCK_TYPE_QUIC, IHttpStreamClient::MsgProc(),
                            &quic);
    }
    default:
        FLUMEN_LOG(logError, "[%p], sock type[%d] unsupport!\n", self, sockType);
        return -1;
    }
}

int CHttpClientWrapper::initClientWithSock(int sock)
{
    Component::TComPtr<IHttpStreamClient> client;
    std::string url;
    {
        Fundus::CGuard guard(m_mutex);
        client = m_client;
        url = m_url;
    }
    if (!client) {
        FLUMEN_LOG(logError, "m_client is null!\n");
        return -1;
    }
    auto* stream = new (std::nothrow) Tessel::CSockStream();
    if (!stream) {
        FLUMEN_LOG(logError, "[%p], sockstream invalid!\n", static_cast<void*>(this));
        return -1;
    }
    Memory::TSharedPtr<Tessel::CSock> socket(stream);
    if (stream->Attach(sock) < 0) {
        FLUMEN_LOG(logError, "[%p], sockstream invalid!\n", static_cast<void*>(this));
        return -1;
    }
    IHttpStreamClient::MsgProc messageProc(&CHttpClientWrapper::onMessage, this);
    return client->init(url.c_str(), GetID(), socket, messageProc, true);
}

int CHttpClientWrapper::play(const HttpClientPlayInfo& info)
{
    Component::TComPtr<IHttpStreamClient> session;
    httpOxRangeInfo range;
    {
        Fundus::CGuard guard(m_mutex);
        session = m_client;
        fillPlayRange(info, &m_crossFile, range);
    }
    if (!session) {
        FLUMEN_LOG(logError, "args invalid, m_client:%p \n", static_cast<void*>(session.get()));
        return -1;
    }
    return session->play(range);
}

int CHttpClientWrapper::close()
{
    if (m_closeCalled.exchange(true))
        return 0;
    {
        // Withdrawn under the lock every callback reads them under.
        Fundus::CGuard guard(m_mutex);
        m_closing = m_client;
        m_client.reset();
        m_frameProc = nullptr;
        m_frameProcExt = nullptr;
        m_stateProc = nullptr;
        m_messageProc = nullptr;
        m_eventProc = nullptr;
    }
    // The host callback still running finishes the close when it returns.
    Memory::TSharedPtr<CHttpClientCallbackGate> gate = m_gate;
    if (gate->closeAndWaitLogged(m_closeWait, this))
        finishClose();
    return 0;
}

void CHttpClientWrapper::finishClose()
{
    Component::TComPtr<IHttpStreamClient> client = std::move(m_closing);
    m_closing.reset();
    if (client)
        client->close();
    client.reset();
    Tessel::CNetHandler::Close();
}

} // namespace Ostrel::Flumen
