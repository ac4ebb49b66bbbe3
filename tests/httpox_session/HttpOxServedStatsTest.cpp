// The private HTTP server's stream statistics, end to end: flumen-host's
// debug console turns the lost-frame and delay reports on ("httpox -d"), a
// client that asked for the trace ("TraceLevel: TraceNormal") reads them in
// its KEEPALIVE replies, and they must describe what loopback does.
#include "HttpOxPlayClient.h"
#include "support/DebugConsole.h"
#include "support/MissingPeer.h"
#include "support/ServedHost.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef FLUMEN_HOST_BINARY

const char* const livePath = "/live/realmonitor.xav?channel=1&subtype=0";

// The JSON reports of a chunked "TraceInfo" body ("%x\r\n" text "\r\n" ...
// "0\r\n\r\n"); an empty list when the chunking is broken.
std::vector<Json::Value> chunkedReports(const std::string& body)
{
    std::vector<Json::Value> reports;
    size_t at = 0;
    while (at < body.size()) {
        const size_t line = body.find("\r\n", at);
        if (line == std::string::npos) return {};
        const size_t length = std::stoul(body.substr(at, line - at), nullptr, 16);
        if (length == 0) return reports;
        if (line + 2 + length + 2 > body.size()) return {};
        const std::string text = body.substr(line + 2, length);
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value report;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &report, &errors)) return {};
        reports.push_back(report);
        at = line + 2 + length + 2;
    }
    return {};
}

TEST(HttpOxServedStats, KeepAliveRepliesCarrySaneDelayAndNoLostFrames)
{
    const int httpPort = TestSupport::freeTcpPort();
    const int debugPort = TestSupport::freeTcpPort();
    ASSERT_GT(httpPort, 0);
    ASSERT_GT(debugPort, 0);
    TestSupport::CServedHost host;
    host.setExtraArgs({"--http-port", std::to_string(httpPort), "--debug-port", std::to_string(debugPort)});
    std::string why;
    if (!host.startSingleClipCamera(FLUMEN_HOST_BINARY, "HPV0004", why)) {
        FLUMEN_SKIP_OR_FAIL() << why;
    }
    // Reports every second; a frame counts as late from 1 ms behind its pace.
    std::string output;
    ASSERT_TRUE(TestSupport::typeOnDebugConsole(debugPort, {"httpox -d 3 1", "httpox -d 4 1 1 1"}, output)) << output;
    ASSERT_TRUE(host.waitForOutput("open stream delay debug, reporttime:1, delaythreshold:1, adelaythreshold:1", 10000));

    // A paced source on loopback may keep every frame within a millisecond
    // of its pace for a whole run; holding the host still once while the
    // client plays makes the frames after it late for sure, by about that.
    std::jthread holder([&host] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        host.holdStill(150);
    });
    TestSupport::PlayResult r = TestSupport::runClient(
        httpPort, livePath,
        {"--user", "admin", "--password", host.password(), "--header", "TraceLevel: TraceNormal", "--steps",
         "frames:25,count:2,keepalive,count:2,keepalive,count:2,keepalive,stop"});
    holder.join();
    const Json::Value& replies = r.report["replies"];
    ASSERT_GE(replies.size(), 5u) << r.output;

    std::map<std::string, std::vector<Json::Value>> byType;
    int traced = 0;
    for (const Json::Value& reply : replies) {
        const std::string head = reply["head"].asString();
        if (reply["status"].asInt() != 200 || head.find("Private-Type: TraceInfo\r\n") == std::string::npos) continue;
        ++traced;
        EXPECT_NE(head.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << head;
        const std::vector<Json::Value> reports = chunkedReports(reply["body"].asString());
        EXPECT_FALSE(reports.empty()) << reply["body"].asString();
        for (const Json::Value& report : reports) byType[report["type"].asString()].push_back(report);
    }
    ASSERT_GE(traced, 1) << r.output;
    EXPECT_EQ(byType["StreamStartSuccess"].size(), 1u) << r.output;
    // Nothing is lost between the host's source and a reading client.
    EXPECT_TRUE(byType["StreamLostFrame"].empty()) << byType["StreamLostFrame"][0].toStyledString();
    ASSERT_FALSE(byType["StreamDelay"].empty()) << r.output;
    for (const Json::Value& report : byType["StreamDelay"]) {
        SCOPED_TRACE(report.toStyledString());
        const Json::Value& delay = report["log"]["DelayInfo"];
        EXPECT_EQ(delay["threshold"].asUInt(), 1u);
        EXPECT_EQ(delay["statperiod"].asUInt(), 1u);
        // Reported because it reached the threshold; loopback, a paced file
        // and the hold keep every frame well within a second of its time stamp.
        EXPECT_GE(delay["maxdelay"].asUInt(), 1u);
        EXPECT_LT(delay["maxdelay"].asUInt(), 1000u);
        const std::string media = delay["mediatype"].asString();
        EXPECT_TRUE(media == "video" || media == "audio") << media;
        EXPECT_EQ(delay["trackid"].asInt(), media == "video" ? 0 : 1);
        if (media == "video") {
            EXPECT_GT(delay["outbandwidth"].asDouble(), 0.0);
        }
    }
    EXPECT_TRUE(host.healthy(why)) << why;
}

#endif

} // namespace
