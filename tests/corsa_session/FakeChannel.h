/*
 * Stands in for a real transport: deliver() hands bytes to the sink the engine registered, and
 * sendMedia() stores what comes back for sentPackets() to return. One mutex guards both the sink
 * and the record, so the engine may send from another thread.
 */
#pragma once
// A transport channel the test drives by hand: packets go straight into the
// engine's receive path on the test's thread; what the engine sends (RTCP)
// is recorded.

#include "Corsa/Session/TransportChannel.h"
#include "Corsa/Session/TransportStrategy.h"

#include <mutex>
#include <utility>
#include <vector>

namespace SessionTest {

class CFakeChannel : public Corsa::CTransportChannel {
public:
    int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy) override
    {
        // The strategy is owned from here on and freed at once, so the caller must not use it
        // afterwards.
        delete strategy;
        return 0;
    }
    int setMediaAdapter(const Memory::TSharedPtr<Corsa::IMediaAdapter>&) override { return 0; }
    int getKind() const override { return kindIndependent; }
    int sendMedia(int ch, const Corsa::CMediaFrame& frame, int) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        sent.emplace_back(ch, std::vector<uint8_t>(frame.getBuffer(), frame.getBuffer() + frame.size()));
        return 0;
    }
    int sendUnit(Corsa::SendUnit&&) override { return -1; }
    void setEngineSink(const Corsa::ChannelMediaProc& sink) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_sink = sink;
    }
    int destroy() override { return 0; }

    void deliver(int ch, const uint8_t* p, size_t n)
    {
        // Copied under the lock but called outside it: a sink that answers through sendMedia() on
        // this thread would otherwise deadlock on m_mutex.
        Corsa::ChannelMediaProc sink;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            sink = m_sink;
        }
        Corsa::CMediaFrame f(n);
        f.append(p, n);
        // Packets delivered before a sink is set are dropped.
        if (!sink.empty()) sink(ch, f);
    }
    std::vector<std::pair<int, std::vector<uint8_t>>> sentPackets()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return sent;
    }

private:
    std::mutex m_mutex;
    Corsa::ChannelMediaProc m_sink;
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
};

} // namespace SessionTest
