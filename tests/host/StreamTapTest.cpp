// The encoder tap hands a frame to its users on several threads once they
// are many: each still gets every frame once, in order, with the same
// bytes as the one-thread hand-out, and users may stop at any time.
#include "components/Encoders.h"
#include "device/LiveStream.h"

#include "Corsa/Session/SendShares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Host;

namespace {

ElementaryFrame videoFrame(int i)
{
    ElementaryFrame f;
    f.codec = MediaCodec::h264;
    f.key = i % 10 == 0;
    f.ptsUs = 40000LL * i;
    f.data.reserve(64 + static_cast<size_t>(i) * 13);
    f.data = {0, 0, 0, 1, static_cast<uint8_t>(f.key ? 0x65 : 0x41), static_cast<uint8_t>(i), 7, 7};
    f.data.resize(64 + static_cast<size_t>(i) * 13, static_cast<uint8_t>(i));
    return f;
}

MediaInfo videoInfo()
{
    MediaInfo info;
    info.hasVideo = true;
    info.video = {MediaCodec::h264, 320, 240, 25, 0};
    return info;
}

// The bytes and the packet record a user was handed.
uint64_t digest(const Memory::CPacket& p)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
        }
    };
    mix(p.getBuffer(), p.size());
    mix(p.getExtraData(), p.getExtraSize());
    return h;
}

struct Viewer {
    CStreamTap* tap = nullptr;
    std::vector<uint64_t> got;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> called{false};
    size_t stopAt = 0; // stops itself on this frame (0: never)
    std::mutex* threadsMutex = nullptr;
    std::set<std::thread::id>* threads = nullptr;
    std::atomic<int>* beat = nullptr; // counts this user's calls for others to see

    CStreamTap::PacketProc proc() { return CStreamTap::PacketProc(&Viewer::onPacket, this); }
    void onPacket(int, Memory::CPacket& packet)
    {
        if (inside.fetch_add(1) != 0) {
            overlapped = true;
        }
        called = true;
        got.push_back(digest(packet));
        if (beat) {
            beat->fetch_add(1);
        }
        // A hand-out that takes a while: a stop from outside lands in one.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (threads) {
            std::lock_guard<std::mutex> g(*threadsMutex);
            threads->insert(std::this_thread::get_id());
        }
        if (stopAt != 0 && got.size() == stopAt) {
            EXPECT_TRUE(tap->stop(proc()));
        }
        inside.fetch_sub(1);
    }
};

// Many users on the shared-out path, beside one on the one-thread path of a
// second tap of the same stream; some stop from another thread while frames
// flow (and are freed at once: a late call is a use after free under ASan),
// some from inside their own call.
TEST(StreamTap, SharedHandOutGivesEveryUserEveryFrameInOrder)
{
    CLiveStream stream(0, 0);
    ASSERT_EQ(stream.openFed("relay", videoInfo()), 0);
    CStreamTap single(&stream, 0, false, 1u << 30);
    CStreamTap shared(&stream, 0, false, 4);
    constexpr size_t users = 48;
    constexpr int frames = 60;

    Viewer reference;
    ASSERT_TRUE(single.start(reference.proc()));
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (size_t i = 0; i < users; ++i) {
        auto v = std::make_unique<Viewer>();
        v->tap = &shared;
        v->threadsMutex = &threadsMutex;
        v->threads = &threads;
        if (i % 8 == 3) {
            v->stopAt = 5 + i; // stops itself, on whichever thread its share runs
        }
        ASSERT_TRUE(shared.start(v->proc()));
        viewers.push_back(std::move(v));
    }
    EXPECT_FALSE(shared.start(viewers[0]->proc())) << "started twice";

    // Stopped and freed from another thread in the middle of a hand-out:
    // the first user's call starts it, the others are still to come.
    const std::vector<size_t> stopped = {5, 12, 22, 46};
    std::vector<std::vector<uint64_t>> stoppedGot(users);
    std::atomic<int> beat{0};
    viewers[0]->beat = &beat;
    std::thread stopper([&] {
        for (size_t k = 0; k < stopped.size(); ++k) {
            while (beat.load() < 10 + static_cast<int>(k) * 12) {
                std::this_thread::yield();
            }
            Viewer* v = viewers[stopped[k]].get();
            EXPECT_TRUE(shared.stop(v->proc()));
            EXPECT_FALSE(shared.stop(v->proc()));
            stoppedGot[stopped[k]] = v->got; // nothing may touch it from here on
            viewers[stopped[k]].reset();
        }
    });
    for (int i = 0; i < frames; ++i) {
        ASSERT_TRUE(stream.feed(videoFrame(i)));
    }
    stopper.join();

    ASSERT_EQ(reference.got.size(), static_cast<size_t>(frames));
    for (size_t i = 0; i < users; ++i) {
        const Viewer* v = viewers[i].get();
        const std::vector<uint64_t>& got = v ? v->got : stoppedGot[i];
        size_t expected = frames;
        if (v && v->stopAt != 0) {
            expected = v->stopAt;
        }
        if (!v) {
            EXPECT_LE(got.size(), reference.got.size()) << "user " << i;
        } else {
            EXPECT_EQ(got.size(), expected) << "user " << i;
            EXPECT_FALSE(v->overlapped) << "user " << i << " called by two threads at once";
        }
        // Same bytes in the same order as the one-thread user: a prefix of
        // its list, or all of it.
        for (size_t k = 0; k < got.size() && k < reference.got.size(); ++k) {
            ASSERT_EQ(got[k], reference.got[k]) << "user " << i << " frame " << k;
        }
    }
    if (Corsa::CSendShares::threads() > 1) {
        EXPECT_GT(threads.size(), 1u) << "the hand-out never left the feeding thread";
    }
    EXPECT_TRUE(single.stop(reference.proc()));
}

// The last users stop from inside a shared-out hand-out, on the sender
// threads: the tap lets go of the stream once the hand-out is over, and a
// user started later gets the frames that follow.
TEST(StreamTap, LastUsersStoppingInsideASharedHandOutDetach)
{
    CLiveStream stream(0, 0);
    ASSERT_EQ(stream.openFed("relay", videoInfo()), 0);
    CStreamTap tap(&stream, 0, false, 1);
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 6; ++i) {
        auto v = std::make_unique<Viewer>();
        v->tap = &tap;
        v->stopAt = 2;
        ASSERT_TRUE(tap.start(v->proc()));
        viewers.push_back(std::move(v));
    }
    ASSERT_EQ(stream.consumers(), 1);
    ASSERT_TRUE(stream.feed(videoFrame(0)));
    ASSERT_TRUE(stream.feed(videoFrame(1)));
    EXPECT_EQ(stream.consumers(), 0);
    ASSERT_TRUE(stream.feed(videoFrame(2)));
    for (const auto& v : viewers) {
        EXPECT_EQ(v->got.size(), 2u);
    }

    Viewer later;
    ASSERT_TRUE(tap.start(later.proc()));
    EXPECT_EQ(stream.consumers(), 1);
    ASSERT_TRUE(stream.feed(videoFrame(10))); // a fed stream starts its new users at a key frame
    EXPECT_EQ(later.got.size(), 1u);
    EXPECT_TRUE(tap.stop(later.proc()));
    EXPECT_EQ(stream.consumers(), 0);
}

TEST(SendShares, SharesCoverThePeersOnceAndInOrder)
{
    const size_t threads = Corsa::CSendShares::threads();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, Corsa::CSendShares::maxThreads);
    struct Case {
        size_t peers, perShare, shares;
    };
    for (const Case& c : {Case{0, 1000, 1}, Case{1000, 1000, 1}, Case{1001, 1000, 2}, Case{3000, 1000, 3},
                          Case{100000, 1000, threads}, Case{5, 0, std::min<size_t>(5, threads)}}) {
        EXPECT_EQ(Corsa::CSendShares::shareCount(c.peers, c.perShare), std::min(c.shares, threads)) << c.peers;
    }
    for (size_t peers : {1u, 7u, 8u, 3001u}) {
        for (size_t shares = 1; shares <= 8; ++shares) {
            size_t next = 0;
            for (size_t k = 0; k < shares; ++k) {
                const auto [begin, end] = Corsa::CSendShares::bounds(peers, shares, k);
                EXPECT_EQ(begin, next) << peers << "/" << shares;
                EXPECT_LE(end - begin, peers / shares + 1);
                next = end;
            }
            EXPECT_EQ(next, peers) << peers << "/" << shares;
        }
    }
    // Each index once, whatever the thread; run returns only after all.
    std::vector<std::atomic<int>> seen(3001);
    Corsa::CSendShares::run(seen.size(), threads, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            seen[i].fetch_add(1);
        }
    });
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].load(), 1) << i;
    }
}

// A caller's share is served by the same thread at every hand-out (its
// peers' state stays in that thread's cache), and no two shares of one
// hand-out by the same thread.
TEST(SendShares, EachShareKeepsItsThread)
{
    const size_t shares = Corsa::CSendShares::threads();
    if (shares < 3) GTEST_SKIP() << "needs a pool of at least two sender threads";
    const size_t peers = shares * 10;
    std::vector<std::thread::id> first(shares);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::thread::id> now(shares);
        Corsa::CSendShares::run(peers, shares, [&](size_t begin, size_t) {
            now[begin / 10] = std::this_thread::get_id();
            // Every share still queued when a thread finishes would be
            // free to take: give the others time to queue.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::set<std::thread::id> distinct(now.begin(), now.end());
        ASSERT_EQ(distinct.size(), shares) << "round " << round;
        if (round == 0) {
            first = now;
            continue;
        }
        for (size_t k = 0; k < shares; ++k) {
            ASSERT_EQ(first[k], now[k]) << "share " << k << " round " << round;
        }
    }
}

} // namespace
