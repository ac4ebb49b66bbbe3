#pragma once
// What the engine tests share: an owner handler that records the engine's
// notices, a frame collector, and an engine started on loopback and always
// closed again (the engine deletes itself on the reactor).

#include "support/EndingOwner.h"
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "Corsa/MediaFrame.h"
#include "Memory/Packet.h"
#include "Tessel/NetHandler.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

// The host side of the notices: every (code, value) the engine posted.
class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override { endAndWait(); }
    int handle_message(long fromId, unsigned int msg, long param) override;

    // Waits up to timeoutMs for a notice with this code; its value, or false.
    bool waitFor(unsigned code, uint32_t& value, int timeoutMs);
    bool waitFor(unsigned code, int timeoutMs)
    {
        uint32_t value = 0;
        return waitFor(code, value, timeoutMs);
    }
    // Waits for a failure notice carrying exactly this error code.
    bool waitForFailure(uint32_t error, int timeoutMs);
    std::vector<std::pair<unsigned, uint32_t>> notices();
    size_t count();
    std::string describe();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::pair<unsigned, uint32_t>> m_notices;
};

// Received frames, copied out of the media session's buffers.
class CFrameSink {
public:
    void onFrame(int mediaIndex, Corsa::CMediaFrame& frame);
    bool waitForFrames(size_t n, int timeoutMs);
    std::vector<Memory::CPacket> frames();
    std::vector<int> indexes();
    std::vector<uint64_t> pts();
    size_t count();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Memory::CPacket> m_frames;
    std::vector<int> m_indexes;
    std::vector<uint64_t> m_pts;
};

// One engine for one test; the destructor closes it and waits until it is gone.
class CEngine {
public:
    CEngine();
    ~CEngine();
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    Ostrel::Flumen::CHttpClientSessionImpl* operator->() { return m_impl; }
    Ostrel::Flumen::CHttpClientSessionImpl* get() { return m_impl; }
    // The server, account and frame collector of a pull.
    void configure(const std::string& ip, int port, const std::string& user, const std::string& password);
    // init over TCP (or another socket type) with the owner as notice target.
    int start(const std::string& url, Tessel::CSock::SOCKET_TYPE type = Tessel::CSock::SOCK_TYPE_TCP,
              void* extra = nullptr);
    // The facade's close; false when the engine was closed already.
    bool close();
    // Messages the owner's message procedure received.
    std::vector<std::string> messages();

    COwner owner;
    CFrameSink sink;

private:
    void onMessage(const char* text);

    Ostrel::Flumen::CHttpClientSessionImpl* m_impl;
    bool m_closed = false;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// Engines still alive reach zero within timeoutMs.
bool enginesGone(int timeoutMs);

} // namespace EngineTest
