#pragma once
// The host's sender factory ("ISenderCreateFactory") as a test stands it
// in, a connection socket that shows what was written to it directly (the
// sender's way) rather than through the session's channel, and a live
// stream for a session to play through the sender; the connection's two
// ends.

#include "../corsa_session/FakeSource.h"
#include "RtspServiceHostComponents.h"
#include "support/LoopbackPair.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include "Corsa/MediaRequests.h"
#include "Corsa/Session/MediaSession.h"
#include "Tessel/MediaStreamSender.h"
#include "Tessel/SockStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
            m_writes.emplace_back(static_cast<const char*>(buf), len);
        }
        return Tessel::CSockStream::Send_n(buf, len, timeoutUs);
    }
    std::string direct()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_direct;
    }
    size_t directSize()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_direct.size();
    }
    // Each write as it was asked for, in order.
    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }

private:
    std::mutex m_mutex;
    std::string m_direct;
    std::vector<std::string> m_writes;
};

// The two ends of a session's connection over loopback: the server's end
// watched, the client's read here.
struct Connection {
    std::shared_ptr<CWatchedSock> watched = std::make_shared<CWatchedSock>();
    Memory::TSharedPtr<Tessel::CSockStream> server = watched;
    Tessel::CSockStream client;
    std::string received;

    bool open() { return TestSupport::openLoopbackPair(*server, client); }

    // Reads until `until` has arrived (false when the time ran out).
    bool readUntil(const std::string& until, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            char buf[4096];
            const int n = client.Recv(buf, sizeof(buf));
            if (n > 0) {
                received.append(buf, static_cast<size_t>(n));
            } else if (n < 0) {
                break;
            } else {
                waitReadable(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
            }
        }
        return received.find(until) != std::string::npos;
    }
    bool send(const void* data, size_t size)
    {
        return client.Send_n(data, size, 5000000) == static_cast<int>(size);
    }
    bool send(const std::string& text) { return send(text.data(), text.size()); }
    bool send(const std::vector<uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }
    // Small buffers on both ends: the server's writes wait for the client.
    void slowDown()
    {
        const int small = 8192;
        ::setsockopt(server->GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(client.GetHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // A little of what has come, if anything: false once the connection failed.
    bool readSome()
    {
        char buf[512];
        const int n = client.Recv(buf, sizeof(buf));
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            waitReadable(std::chrono::milliseconds(100));
        }
        return n >= 0;
    }
    // Until the client's end has something to read (or at most for limit).
    void waitReadable(std::chrono::milliseconds limit)
    {
        pollfd p{client.GetHandle(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::max<long long>(0, limit.count())));
    }
};

// A live media session as DESCRIBE and SETUP leave it for an interleaved
// viewer: a source replaying the clip's frames as fast as it can, RTP
// video on channel 0 and audio on 2. Outlives the session it is given to.
class CClipStream : public Corsa::IMediaEventObserver {
public:
    // False when the test media are missing.
    bool load()
    {
        const std::string path = TestSupport::testMediaFile("h264_aac.mp4");
        std::string error;
        return !path.empty() && TestSupport::readMediaFrames(path, m_frames, error);
    }
    Corsa::CMediaSession* create()
    {
        Corsa::CMediaSession* media = Corsa::CMediaSession::create(this);
        Corsa::MediaCreateInfoRequest request;
        request.kind = Corsa::MediaCreateInfoRequest::kindSend;
        request.content = "clip";
        request.liveCreate = Corsa::LiveSourceCreateProc(&CClipStream::make, this);
        bool ok = media->createMedia(request) == 0;
        for (int track = 0; ok && track < 2; ++track) {
            Corsa::MediaConfigInfoRequest config;
            config.track = track;
            config.direction = Corsa::MediaConfigInfoRequest::directionSend;
            config.ch1 = 2 * track;
            config.ch2 = 2 * track + 1;
            config.packetForm = Corsa::formRtp;
            Corsa::MediaConfigInfoResponse response;
            ok = media->configMedia(config, response) == 0;
        }
        if (!ok) {
            Corsa::CMediaSession::destroy(media);
            return nullptr;
        }
        return media;
    }
    int delivered() const { return shared.framesDelivered.load(); }
    bool finished() const { return shared.finished.load(); }

    SessionTest::CFakeLiveSource::Shared shared;

private:
    Corsa::ILiveStreamSource* make(const char*)
    {
        return new SessionTest::CFakeLiveSource(shared, m_frames,
                                                "v=0\r\ns=clip\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=0\r\n", 0);
    }
    std::vector<Corsa::CMediaFrame> m_frames;
};

} // namespace RtspServerTest
