#pragma once

#include "Rtsp/Server/RtspSvrSession.h"

#include "Corsa/RtspServiceTypes.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Tessel {
class CSockStream;
}

namespace Ostrel::Flumen {

class CRtspOverHttpSeparator;
class CRtspOverHttpSessionManager;

// The RTSP session of an HTTP tunnel: the client's GET connection carries
// every reply and all media (interleaved, as on a plain RTSP connection),
// its POST connection the requests as base64 text. Everything but the two
// connections is the plain RTSP session's; only media interleaved in the
// connection is served.
//
// The session is also the reactor handler that reads the POST connection,
// so that the tunnel table ends it by closing this handler: the handler's
// close deletes the session, on the reactor, after its last callback.
//
// Threads: POST bytes arrive on this handler's thread, replies leave and
// GET bytes arrive on the transport's; init and setPostStream run on the
// tunnel table's thread.
class FLUMEN_INTERNAL CRtspOverHttpSession : public CRtspSvrSession, public Tessel::CNetHandler {
public:
    explicit CRtspOverHttpSession(CRtspOverHttpSessionManager* owner);
    ~CRtspOverHttpSession() override;

    // The paired tunnel: the GET connection (answered already), the text
    // read with it, the POST connection and what followed its header.
    // 0, or -1 after the session has ended itself.
    int init(Memory::TSharedPtr<Tessel::CSockStream>& getSock, const std::string& getRequest,
             Memory::TSharedPtr<Tessel::CSockStream>& postSock, const char* body, int bodyLength,
             const Corsa::AddSessionOption* option);
    // A tunnel session is never made from one connection.
    int init(Memory::TSharedPtr<Tessel::CSockStream>& sock, const char* preRead, int preReadLen,
             const Corsa::AddSessionOption* option) override;
    // A further POST connection of the paired tunnel replaces the current
    // one; 0, or -1 (the session goes on with the one it had).
    int setPostStream(Memory::TSharedPtr<Tessel::CSockStream>& postSock, const char* body, int bodyLength);

    void destroy_session(bool keepSocket) override;
    int update_transport(int mediaIndex) override;
    int update_multicast_transport(int mediaIndex, const MulticastAddrInfo& addr) override;
    void create_auth_module(const char* request) override;
    void set_multicast_addr(uint32_t mediaIndex, const MulticastAddrInfo& addr) override;
    int create_media_transport() override;
    int SendDiagnoseInfoToVrq() override;

    int handle_input(int fd) override;
    int handle_exception(int fd) override;
    int handle_close(Tessel::CNetHandler* handler) override;

    // Ends the session's handler; closing counts it until the session,
    // with its talk sink and media, is deleted, so that whoever waits for
    // every tunnel to be gone does not go on while one is still being torn
    // down on its reactor thread.
    void closeCounted(const std::shared_ptr<std::atomic<int>>& closing);

    // The POST connection now (for tests and diagnosis).
    Memory::TSharedPtr<Tessel::CSockStream> postSocket();

private:
    // Decodes the body read with a POST header through separator and hands
    // its requests on: -1 when it cannot be decoded.
    int parsePostBody(CRtspOverHttpSeparator& separator, const char* body, int bodyLength);
    // Runs separator over n bytes just put into its buffer: the number of
    // requests handed on, or -1.
    int separateInto(CRtspOverHttpSeparator& separator, unsigned n);
    // Makes postSock (with its separator) the POST connection read from now on.
    int attachPost(Memory::TSharedPtr<Tessel::CSockStream>& postSock,
                   const Memory::TSharedPtr<CRtspOverHttpSeparator>& separator);

    // Guards only which POST connection and separator are current; never
    // held while a request is handled.
    Fundus::CMutex m_postMutex;
    Memory::TSharedPtr<Tessel::CSockStream> m_postSock;
    Memory::TSharedPtr<CRtspOverHttpSeparator> m_postSeparator;
    uint8_t m_noPostAnswer = 1;
    std::shared_ptr<std::atomic<int>> m_closing;
};

} // namespace Ostrel::Flumen
