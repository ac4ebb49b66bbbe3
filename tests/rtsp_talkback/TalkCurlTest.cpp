// The talkback server against curl, a real HTTP client: curl POSTs a
// recorded G.711 clip framed as talk packets with Digest credentials. The
// server's answers are the protocol's fixed texts, which carry no length,
// so a general HTTP client reads the 401 as a response whose body lasts
// until the connection closes and never answers the challenge: what curl
// shows is that the challenge is well-formed HTTP it understands, and that
// nothing curl sent reaches the decoder without a login.
#include "support/MissingPeer.h"
#include "TalkTestSupport.h"

#include "support/PrivateFrames.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

using namespace Ostrel::Flumen;
using TalkTest::Bytes;

namespace {

class TalkCurl : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Host::programAvailable("curl"))
            FLUMEN_SKIP_OR_FAIL() << "curl missing";
        const std::string clip = TestSupport::testMediaFile("g711a.wav");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::vector<Memory::CPacket> frames;
        std::string error;
        ASSERT_TRUE(TestSupport::readPrivateFrames(clip, frames, error, 50)) << error;
        Bytes body;
        for (const Memory::CPacket& frame : frames) {
            const Bytes p = TalkTest::packet(0, Bytes(frame.getBuffer(), frame.getBuffer() + frame.size()));
            body.insert(body.end(), p.begin(), p.end());
        }
        ASSERT_TRUE(TestSupport::writeFile(m_folder.file("talk.bin"), body.data(), body.size()));
        ASSERT_TRUE(m_server.start());
    }
    void TearDown() override { m_server.stop(); }

    std::string runCurl(const std::string& user, const std::string& password)
    {
        std::string output;
        std::string login = user;
        login += ':';
        login += password;
        std::string data = "@";
        data += m_folder.file("talk.bin");
        std::string url = "http://127.0.0.1:";
        url += std::to_string(m_server.port());
        url += "/videotalk";
        Host::runProgram({"curl", "-sS", "-v", "--digest", "-u", login, "--max-time", "3", "-H",
                          "Content-Type: Auido/PrivateFrame", "--data-binary", data, url},
                         output, 30000);
        return output;
    }

    TestSupport::CTempFolder m_folder{"flumen-talk-curl"};
    TalkTest::CTalkServer m_server;
};

TEST_F(TalkCurl, CurlReadsTheChallengeAndNothingPassesUnchecked)
{
    const std::string output = runCurl(TalkTest::CTalkServer::talker, TalkTest::CTalkServer::password);
    EXPECT_NE(output.find("> POST /videotalk HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("< HTTP/1.1 401 Unauthorized"), std::string::npos) << output;
    // Both challenges are headers curl took as Digest challenges.
    EXPECT_NE(output.find("< WWW-Authenticate: Digest realm=\"Login to TestDevice\", nonce=\""), std::string::npos)
        << output;
    EXPECT_NE(output.find("algorithm=SHA-256, qop=\"auth\""), std::string::npos) << output;
    EXPECT_EQ(output.find("HTTP/1.1 200 OK"), std::string::npos) << output;
    EXPECT_TRUE(m_server.waitSessionsGone());
    EXPECT_EQ(m_server.decodedFrames(), 0) << output;
}

} // namespace
