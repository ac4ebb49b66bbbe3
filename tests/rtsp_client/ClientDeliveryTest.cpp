// Frame delivery: the stream decryption's verdicts decide what reaches the
// host, and the SDP may be handed over once as a frame of its own.
#include "ClientTestSupport.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "Corsa/OXFrame.h"
#include "Fundus/Version.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ClientTest;
using namespace Ostrel::Flumen;

namespace {

// A stream modifier whose verdicts the test sets.
class CScriptedModifier : public IStreamModifier {
public:
    std::vector<int> keyVerdicts; // one per checkKey call; the last repeats
    bool decodeOk = true;
    bool leaveOutputOnFailure = false;
    int checkCalls = 0;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CScriptedModifier", 1, 0, 0, "", ""); }

    int checkKey(int, const Corsa::CMediaFrame&) override
    {
        int v = keyVerdicts.empty() ? 0 : keyVerdicts[std::min<size_t>(checkCalls, keyVerdicts.size() - 1)];
        ++checkCalls;
        return v;
    }
    bool decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override
    {
        if (decodeOk || leaveOutputOnFailure) {
            out = Corsa::CMediaFrame(in.size());
            out.append(in.getBuffer(), in.size());
            out.getBuffer()[0] ^= 0xFF; // "decrypted"
        }
        return decodeOk;
    }
};

Corsa::CMediaFrame frameOf(const std::string& bytes)
{
    Corsa::CMediaFrame f(bytes.size());
    f.append(bytes.data(), bytes.size());
    return f;
}

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = new CTestClient();
        client->setOwner(owner.GetID());
        client->setDataProc(RtspClientDataProc(&CFrameCollector::onFrame, &frames));
    }
    void TearDown() override
    {
        client->close();
        EXPECT_TRUE(CTestClient::waitAllGone(5s));
    }
    void feed(int n)
    {
        for (int i = 0; i < n; ++i) {
            Corsa::CMediaFrame f = frameOf("frame" + std::to_string(i));
            client->frameProc(0, f);
        }
    }

    COwner owner;
    CFrameCollector frames;
    CTestClient* client = nullptr;
};

TEST_F(Delivery, WithoutDecryptionFramesPassUnchanged)
{
    feed(3);
    auto got = frames.frames(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[2].getBuffer()), got[2].size()), "frame2");
}

TEST_F(Delivery, FailedDecryptionIsDroppedEvenWithAnOutput)
{
    auto* modifier = new CScriptedModifier();
    modifier->decodeOk = false;
    modifier->leaveOutputOnFailure = true;
    client->setModifier(modifier);
    feed(3);
    EXPECT_TRUE(frames.frames(0).empty());
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 0);
}

TEST_F(Delivery, DecryptedFrameReplacesTheReceivedOne)
{
    auto* modifier = new CScriptedModifier();
    client->setModifier(modifier);
    feed(2);
    auto got = frames.frames(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].getBuffer()[0], static_cast<uint8_t>('f' ^ 0xFF));
}

TEST_F(Delivery, KeyIsCheckedUntilDecided)
{
    auto* modifier = new CScriptedModifier();
    modifier->keyVerdicts = {1, 1, 0};
    client->setModifier(modifier);
    feed(5);
    EXPECT_EQ(modifier->checkCalls, 3);
    EXPECT_EQ(frames.frames(0).size(), 5u);
}

TEST_F(Delivery, WrongKeyEndsTheStreamOnce)
{
    auto* modifier = new CScriptedModifier();
    modifier->keyVerdicts = {1, -1};
    client->setModifier(modifier);
    feed(4);
    // The frame before the verdict passed; nothing after it.
    EXPECT_EQ(frames.frames(0).size(), 1u);
    long code = 0;
    ASSERT_TRUE(owner.waitFor(MSG_RTSP_FAIL, 5s, &code));
    EXPECT_EQ(code, static_cast<long>(rtspCodeAuthExhausted));
    EXPECT_EQ(client->getErrorCode(), rtspClientCause(600, 9));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(owner.count(MSG_RTSP_FAIL), 1);
}

TEST_F(Delivery, SdpFrameComesOnceBeforeTheFirstFrame)
{
    const std::string sdp = "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\n";
    client->setDescribedSdp(sdp);
    Corsa::CMediaFrame f = frameOf("frame");
    client->frameProc(1, f);
    client->frameProc(1, f);
    auto got = frames.frames(1);
    ASSERT_EQ(got.size(), 3u);
    Corsa::OXFrameHeader head;
    ASSERT_EQ(Corsa::COXFrame::ReadHeader(got[0].getBuffer(), got[0].size(), head), 0);
    EXPECT_EQ(got[0].getBuffer()[4], 115);
    int headerLength = 24 + got[0].getBuffer()[22];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].getBuffer()) + headerLength, sdp.size()), sdp);
    EXPECT_EQ(got[1].size(), 5u);
    EXPECT_EQ(got[2].size(), 5u);
}

} // namespace
