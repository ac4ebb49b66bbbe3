// One signalling connection over a loopback pair, in this process, against
// the RTC server started without a socket and a host stream stub: what a
// request that fails leaves for the next request on the same connection.
#include "WebRtc/Server/Signalling/RtcSigSvrSession.h"
#include "support/LoopbackPair.h"
#include "support/RtcHostStub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

std::string post(const std::string& path, const std::string& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The replies that came within `ms`, each whole (header and body).
std::vector<std::string> replies(Tessel::CSockStream& client, size_t wanted, int ms)
{
    std::string bytes;
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (out.size() < wanted && std::chrono::steady_clock::now() < end) {
        const int n = client.Recv(buf, sizeof buf);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        bytes.append(buf, static_cast<size_t>(n));
        for (size_t head = bytes.find("\r\n\r\n"); head != std::string::npos; head = bytes.find("\r\n\r\n")) {
            const size_t at = bytes.find("Content-Length: ");
            const size_t length = at < head ? std::stoul(bytes.substr(at + 16)) : 0;
            if (bytes.size() < head + 4 + length) break;
            out.push_back(bytes.substr(0, head + 4 + length));
            bytes.erase(0, head + 4 + length);
        }
    }
    return out;
}

// A POST whose RTC session could not start (answer mode without an offer)
// is refused and leaves no session behind; the refusal closes the
// connection, so the passive POST behind it is never taken, and nothing of
// the failed start is left for the server to hold.
TEST(SigSession, AFailedStartLeavesNothingForTheNextRequest)
{
    ASSERT_TRUE(TestSupport::RtcHostStub::start());
    auto server = std::make_shared<Tessel::CSockStream>();
    Tessel::CSockStream client;
    ASSERT_TRUE(TestSupport::openLoopbackPair(*server, client));
    SigSvrSettings settings;
    settings.authType = 0;
    auto list = std::make_shared<CSigSessionList>();
    auto* session = new CRtcSigSvrSession(server, list, settings);
    ASSERT_TRUE(list->add(session, settings));
    ASSERT_EQ(session->start(), 0);
    const std::string body = R"({"streamurl":"webrtc://h/live/ch1_0","mediatype":"video"})";
    const std::string text = post("/webrtc/play/", body) + post("/webrtc/play/passive", body);
    ASSERT_EQ(client.Send_n(text.data(), text.size(), 2000 * 1000), static_cast<int>(text.size()));
    const std::vector<std::string> got = replies(client, 2, 3000);
    ASSERT_EQ(got.size(), 1u) << "the refusal ends the connection";
    EXPECT_TRUE(got[0].rfind("HTTP/1.1 4", 0) == 0 || got[0].rfind("HTTP/1.1 5", 0) == 0) << got[0];
    // The session ended itself with its refusal (it may be gone already).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (list->size() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(list->size(), 0u);
}

} // namespace
