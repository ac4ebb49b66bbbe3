#pragma once
// The host's sender factory ("ISenderCreateFactory") as a test stands it
// in, and a connection socket that shows what was written to it directly
// (the sender's way) rather than through the session's channel.

#include "RtspServiceHostComponents.h"

#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockStream.h"

#include <atomic>
#include <mutex>
#include <string>

namespace RtspServerTest {

// Counts its releases; the rest is the host's sender as it is.
class CCountedSender : public Tessel::CMediaStreamSender {
public:
    explicit CCountedSender(std::atomic<int>& closed) : m_closed(closed) {}
    int Close() override
    {
        ++m_closed;
        return Tessel::CMediaStreamSender::Close();
    }

private:
    std::atomic<int>& m_closed;
};

// Registered while it lives; makes counted senders.
class CHostSenderFactory : public Ostrel::Flumen::ISenderCreateFactory::IFactory,
                           public Ostrel::Flumen::ISenderCreateFactory {
public:
    CHostSenderFactory() { registerFactory(Ostrel::Flumen::ISenderCreateFactory::IFactory::iid()); }
    ~CHostSenderFactory() override { unregisterFactory(Ostrel::Flumen::ISenderCreateFactory::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return static_cast<Ostrel::Flumen::ISenderCreateFactory*>(this); }
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Fundus::CVersion("TestSender", 1, 0, 0, "", ""); }
    Tessel::CMediaStreamSender* CreateSender() override
    {
        ++created;
        return new CCountedSender(closed);
    }

    std::atomic<int> created{0};
    std::atomic<int> closed{0};
};

// Keeps what is written with Send_n: the host's sender writes so, the
// session's channel never does once it reads the connection.
class CWatchedSock : public Tessel::CSockStream {
public:
    int Send_n(const void* buf, size_t len, long timeoutUs) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_direct.append(static_cast<const char*>(buf), len);
        }
        return Tessel::CSockStream::Send_n(buf, len, timeoutUs);
    }
    std::string direct()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_direct;
    }

private:
    std::mutex m_mutex;
    std::string m_direct;
};

} // namespace RtspServerTest
