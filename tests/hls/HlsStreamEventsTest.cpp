// A connection's send queue tells its session of a finished reply without a
// lock; a close that detaches the session must still wait for a call of it
// under way on the reactor's thread, must not wait for its own call, and
// must return while a reply waits on a full socket.
#include "Http/Hls/Transport/StreamBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

using namespace Ostrel::Flumen;

namespace {

Corsa::CMediaFrame replyOf(const std::string& text)
{
    Corsa::CMediaFrame f(text.size() + 1);
    f.append(text.data(), text.size());
    return f;
}

// A socket that takes nothing until opened, and a session whose news may
// be held until released.
struct GatedPeer {
    std::atomic<bool> open{false};
    std::atomic<bool> holdNews{false};
    std::atomic<bool> inNews{false};
    std::atomic<bool> newsEnded{false};
    std::atomic<int> heard{0};
    CStreamBuffer* detachFromInside = nullptr;

    long take(const CStreamBuffer::Range* ranges, unsigned int count)
    {
        if (!open.load()) return 0;
        long sum = 0;
        for (unsigned int i = 0; i < count; ++i) sum += static_cast<long>(ranges[i].bytes.size);
        return sum;
    }
    void event(int, int, CStreamBuffer::ExtData&)
    {
        heard.fetch_add(1);
        if (detachFromInside) detachFromInside->events().detach(proc(), true);
        inNews.store(true);
        while (holdNews.load()) std::this_thread::yield();
        newsEnded.store(true);
    }
    CStreamBuffer::EventSignal::Proc proc() { return CStreamBuffer::EventSignal::Proc(&GatedPeer::event, this); }
};

// Waits for a condition the reactor's drive brings about; false after 10 s.
template <class F>
bool eventually(F f)
{
    for (int i = 0; i < 10000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return f();
}

struct Queue {
    CStreamBuffer* buffer = new CStreamBuffer();
    explicit Queue(GatedPeer& peer)
    {
        buffer->setDataProc(CStreamBuffer::SendProc(&GatedPeer::take, &peer));
        EXPECT_EQ(CStreamBuffer::EventSignal::attached, buffer->events().attach(peer.proc()));
        EXPECT_EQ(CStreamBuffer::EventSignal::alreadyAttached, buffer->events().attach(peer.proc()));
    }
    void put()
    {
        CStreamBuffer::ExtData ext{0, 1, 0};
        const Corsa::CMediaFrame reply = replyOf("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        buffer->Put(reply, static_cast<unsigned>(reply.size()), StreamPiece::command, ext);
    }
    // As the session closes: detach (waiting), stop, then the buffer ends
    // on the reactor's thread.
    void close(GatedPeer& peer)
    {
        buffer->events().detach(peer.proc(), true);
        buffer->stop();
        buffer->Close();
    }
};

} // namespace

TEST(StreamEvents, DetachWaitsForTheCallUnderWayAndNothingIsToldAfter)
{
    GatedPeer peer;
    Queue q(peer);
    q.put(); // the socket is full: the reply waits for the drive
    peer.holdNews = true;
    peer.open = true;
    ASSERT_TRUE(eventually([&] { return peer.inNews.load(); }));
    std::atomic<bool> detached{false};
    bool endedFirst = false;
    std::thread closer([&] {
        q.buffer->events().detach(peer.proc(), true);
        endedFirst = peer.newsEnded.load();
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(detached.load()); // still inside the call
    peer.holdNews = false;
    closer.join();
    EXPECT_TRUE(endedFirst);
    q.put();
    q.buffer->stop();
    q.buffer->Close();
    EXPECT_EQ(1, peer.heard.load());
}

TEST(StreamEvents, ReceiverDetachingInsideItsOwnCallIsNotWaitedFor)
{
    GatedPeer peer;
    Queue q(peer);
    peer.detachFromInside = q.buffer;
    peer.open = true;
    q.put();
    ASSERT_TRUE(eventually([&] { return peer.newsEnded.load(); }));
    q.put();
    EXPECT_EQ(CStreamBuffer::EventSignal::notAttached, q.buffer->events().detach(peer.proc(), true));
    // Attached again once the old call is over.
    EXPECT_EQ(CStreamBuffer::EventSignal::attached, q.buffer->events().attach(peer.proc()));
    peer.detachFromInside = nullptr;
    q.close(peer);
    EXPECT_EQ(1, peer.heard.load());
}

// Closes racing the drive that tells of a reply the full socket held: every
// close returns, and (under the sanitizers) nothing is left or touched after.
TEST(StreamEvents, CloseWhileAReplyWaitsOnAFullSocketReturns)
{
    for (int round = 0; round < 300; ++round) {
        GatedPeer peer;
        Queue q(peer);
        q.put();
        std::thread opener([&] { peer.open = true; });
        if (round % 2 == 0) std::this_thread::yield();
        q.close(peer);
        opener.join();
        EXPECT_LE(peer.heard.load(), 1) << round;
    }
}
