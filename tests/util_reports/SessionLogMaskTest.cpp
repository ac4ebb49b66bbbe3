/*
 * Checks that secrets are removed from URLs and report texts meant for the log, while the report
 * itself stays unchanged.
 */
#include "Util/SessionStateLogMask.h"

#include <gtest/gtest.h>

using Ostrel::Flumen::maskUrlForLog;
using Ostrel::Flumen::reportTextForLog;

TEST(SessionLogMask, SecretsLeaveTheLoggedUrl)
{
    // User and password before the host vanish with the "@". Secret parameters keep their name and
    // get *** as value, whatever their letter case, and ";" separates them as "&" does. An empty
    // value stays empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"rtsp://admin:pw@10.0.0.1:554/live?channel=1&subtype=0", "rtsp://10.0.0.1:554/live?channel=1&subtype=0"},
        {"rtsp://10.0.0.1/live?token=abc&channel=2", "rtsp://10.0.0.1/live?token=***&channel=2"},
        {"rtsp://h/p?channel=1&authbasic=dXNlcjpwdw==", "rtsp://h/p?channel=1&authbasic=***"},
        {"rtsp://h/p?AccessToken=x;Password=y", "rtsp://h/p?AccessToken=***;Password=***"},
        {"rtsp://h/playback?starttime=2026&endtime=2027", "rtsp://h/playback?starttime=2026&endtime=2027"},
        {"rtsp://h/p?token=", "rtsp://h/p?token="},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskUrlForLog(c.in), c.out) << c.in;
}

TEST(SessionLogMask, ReportTextMasksOnlyTheCopy)
{
    Json::Value report;
    report["log"]["MediaProtocolInfo"]["Rtsp"]["url"] = "rtsp://u:p@h/x?token=t0p";
    std::string text = reportTextForLog(report);
    EXPECT_EQ(text.find("t0p"), std::string::npos);
    EXPECT_EQ(text.find("u:p@"), std::string::npos);
    // Masking in place would also change what the host receives.
    EXPECT_EQ(report["log"]["MediaProtocolInfo"]["Rtsp"]["url"].asString(), "rtsp://u:p@h/x?token=t0p");
}
