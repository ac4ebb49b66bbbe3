// The group's held GOP: every viewer of a source offers each frame, the
// group takes it once and answers every offer with that frame's serial,
// whichever thread offers and in whatever order the threads come.
#include "../../platform/corsa/src/session/SourceGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

using Corsa::CMediaFrame;
using Corsa::Detail::CSourceGroup;

namespace {

CMediaFrame frameOf(int type, uint64_t pts)
{
    CMediaFrame f(64);
    const uint8_t body[64] = {0, 0, 0, 1};
    f.append(body, sizeof body);
    f.setType(type);
    f.setPts(pts);
    return f;
}

} // namespace

TEST(SourceGroupGop, EachFrameIsTakenOnceAndAnsweredWithItsSerial)
{
    CSourceGroup group("gop/serials");
    const CMediaFrame before = frameOf(Corsa::FrameType::videoP, 0);
    EXPECT_EQ(0u, group.remember(0, before)) << "nothing is held before the first key frame";
    EXPECT_EQ(0u, group.remember(0, before));

    const CMediaFrame key = frameOf(Corsa::FrameType::videoI, 40);
    const uint64_t keySerial = group.remember(0, key);
    ASSERT_NE(0u, keySerial);
    EXPECT_EQ(keySerial, group.remember(0, key)) << "a second viewer's offer of the same frame";
    EXPECT_EQ(keySerial, group.remember(0, CMediaFrame(key)));

    const CMediaFrame again = frameOf(Corsa::FrameType::videoP, 80);
    const uint64_t againSerial = group.remember(0, again);
    EXPECT_GT(againSerial, keySerial);
    EXPECT_EQ(againSerial, group.remember(0, again));
    // The older frame, offered late, is still known by its serial.
    EXPECT_EQ(keySerial, group.remember(0, key));

    const CMediaFrame next = frameOf(Corsa::FrameType::videoP, 120);
    const uint64_t nextSerial = group.remember(0, next);
    EXPECT_GT(nextSerial, againSerial);
    EXPECT_EQ(3u, group.gopSince(0).size());

    // A new key frame starts the held GOP again: the frames before it are
    // no longer held, and offering one takes it as a new frame.
    const CMediaFrame key2 = frameOf(Corsa::FrameType::videoI, 160);
    const uint64_t key2Serial = group.remember(0, key2);
    EXPECT_GT(key2Serial, nextSerial);
    EXPECT_EQ(1u, group.gopSince(0).size());
    const uint64_t lateSerial = group.remember(0, next);
    EXPECT_GT(lateSerial, key2Serial);
}

TEST(SourceGroupGop, ViewersOnSeveralThreadsAgreeOnEveryFramesSerial)
{
    CSourceGroup group("gop/threads");
    constexpr int threads = 4, frames = 400, offersPerThread = 25;
    std::vector<CMediaFrame> stream;
    for (int i = 0; i < frames; ++i)
        stream.push_back(frameOf(i % 25 == 0 ? Corsa::FrameType::videoI : Corsa::FrameType::videoP,
                                 static_cast<uint64_t>(i) * 40));
    std::vector<std::vector<uint64_t>> got(threads, std::vector<uint64_t>(frames * offersPerThread));
    std::barrier step(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < frames; ++i) {
                step.arrive_and_wait(); // a hand-out: every share offers frame i
                for (int k = 0; k < offersPerThread; ++k)
                    got[t][i * offersPerThread + k] = group.remember(0, CMediaFrame(stream[i]));
            }
        });
    }
    for (auto& th : pool) th.join();
    uint64_t last = 0;
    for (int i = 0; i < frames; ++i) {
        const uint64_t serial = got[0][i * offersPerThread];
        ASSERT_GT(serial, last) << "frame " << i;
        for (int t = 0; t < threads; ++t)
            for (int k = 0; k < offersPerThread; ++k)
                ASSERT_EQ(serial, got[t][i * offersPerThread + k]) << "frame " << i << " thread " << t;
        last = serial;
    }
}
