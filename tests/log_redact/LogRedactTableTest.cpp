/*
 * Calls the log redaction functions directly with fixed inputs and compares the results, with no
 * server or captured log. Lone URLs, whole messages, JSON reports and raw bytes have functions of
 * their own, and the tests follow that split. The extra secret query keys are process-wide state,
 * so the test that sets them clears them again; the options, by contrast, are passed with a single
 * call.
 */
#include "Util/LogRedact.h"
#include "Util/SessionStateLogMask.h"

#include <gtest/gtest.h>

#include <json/value.h>

namespace {

using Ostrel::Flumen::LogRedactOptions;
using Ostrel::Flumen::redactForLog;
using Ostrel::Flumen::redactUrlForLog;

// Both texts are C strings and end at the first zero byte, which is why the raw byte cases further
// down use a type with std::string.
struct Case {
    const char* in;
    const char* out;
};

TEST(LogRedact, UrlsLoseUserInfoAndSecretQueryValues)
{
    // Key names match in any letter case, and both & and ; separate parameters. User info runs to
    // the last @, even past a slash: a:p@ss/w@h/x becomes ***@h/x, where stopping at the first @
    // would leave ss/w readable. An empty value has nothing to mask and stays empty. In a lone
    // URL, line breaks turn into visible \r\n text.
    const Case cases[] = {
        {"rtsp://admin:pw@10.0.0.1:554/live?channel=1&subtype=0", "rtsp://***@10.0.0.1:554/live?channel=1&subtype=0"},
        {"rtsp://10.0.0.1/live?token=abc&channel=2", "rtsp://10.0.0.1/live?token=***&channel=2"},
        {"rtsp://h/p?channel=1&authbasic=dXNlcjpwdw==", "rtsp://h/p?channel=1&authbasic=***"},
        {"rtsp://h/p?AccessToken=x;Password=y", "rtsp://h/p?AccessToken=***;Password=***"},
        {"rtsp://h/p?pwd=1&passwd=2&key=3&secret=4&signature=5&auth=6",
         "rtsp://h/p?pwd=***&passwd=***&key=***&secret=***&signature=***&auth=***"},
        {"rtsp://h/playback?starttime=2026&endtime=2027", "rtsp://h/playback?starttime=2026&endtime=2027"},
        {"rtsp://a:p@ss/w@h/x", "rtsp://***@h/x"},
        {"rtsp://h/p?token=", "rtsp://h/p?token="},
        {"rtsp://u:p@h/x\r\nE main.cpp:1 forged", "rtsp://***@h/x\\r\\nE main.cpp:1 forged"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactUrlForLog(c.in), c.out) << c.in;
}

TEST(LogRedact, MessagesKeepTheirLinesWithSecretsMasked)
{
    // A header's value is replaced whole, scheme included, whatever the case of its name. Line
    // breaks stay, but a tab follows one that has more text after it, so a peer's text can't start
    // in the first column as a log line does. A \r without \n isn't kept as a break and is written
    // out as text, like other control bytes.
    const Case cases[] = {
        {"DESCRIBE rtsp://admin:PASSWORD@h/live?token=t0k RTSP/1.0\r\nCSeq: 2\r\n\r\n",
         "DESCRIBE rtsp://***@h/live?token=*** RTSP/1.0\r\n\tCSeq: 2\r\n\t\r\n"},
        {"Authorization: Basic YWRtaW46cHc=\r\n", "Authorization: ***\r\n"},
        {"proxy-authorization :Digest x\r\n", "proxy-authorization : ***\r\n"},
        {"WWW-Authenticate: Digest nonce=\"n\"\n", "WWW-Authenticate: ***\n"},
        {"X-Authorization: t\r\n", "X-Authorization: ***\r\n"},
        {"EncKey:c2VjcmV0\r\n", "EncKey: ***\r\n"},
        {"Cookie: a=b\r\n", "Cookie: ***\r\n"},
        {"Set-Cookie: sid=1\r\n", "Set-Cookie: ***\r\n"},
        {"x-sessioncookie: Zm9v\r\n", "x-sessioncookie: ***\r\n"},
        {"KeyMgmt: prot=mikey; data=\"AQAF\"\r\n", "KeyMgmt: ***\r\n"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S2V5U2FsdA==|2^31\r\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***\r\n"},
        {"a=key-mgmt:mikey AQAFgM0XflABAAAAAAAAAAAAAAsA\r\n", "a=key-mgmt:mikey ***\r\n"},
        {"{ \"password\" : \"pw\", \"user\" : \"u\" }", "{ \"password\" : \"***\", \"user\" : \"u\" }"},
        {"User-Agent: x\x01y\x7f", "User-Agent: x\\x01y\\x7f"},
        {"PLAY rtsp://h/x RTSP/1.0\rE main.cpp:1 forged", "PLAY rtsp://h/x RTSP/1.0\\rE main.cpp:1 forged"},
        {"OPTIONS * RTSP/1.0\nE main.cpp:1 forged\n", "OPTIONS * RTSP/1.0\n\tE main.cpp:1 forged\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redactForLog(c.in), c.out) << c.in;
}

TEST(LogRedact, OptionsOfTheCallers)
{
    // Covers a header that sits in the middle of a line, where a match at line starts alone would
    // miss it.
    LogRedactOptions inlineAuth;
    inlineAuth.maskInlineAuthorization = true;
    EXPECT_EQ(redactForLog("POST /talk x-authorization:Digest response=\"r\"\r\n", inlineAuth),
              "POST /talk x-authorization: ***\r\n");

    LogRedactOptions oneLine;
    oneLine.keepLineBreaks = false;
    EXPECT_EQ(redactForLog("a\r\nb\n", oneLine), "a\\r\\nb\\n");

    LogRedactOptions extraHeader;
    extraHeader.extraSecretHeaders = {"X-Device-Secret"};
    EXPECT_EQ(redactForLog("x-device-secret: s\r\n", extraHeader), "x-device-secret: ***\r\n");

    LogRedactOptions shortText;
    // The limit counts the kept text only: four characters remain and the dots come on top, seven
    // in all.
    shortText.maxLength = 4;
    EXPECT_EQ(redactForLog("rtsp://u:p@h/", shortText), "rtsp...");
}

TEST(LogRedact, HostKeysJoinTheBuiltInOnes)
{
    EXPECT_EQ(redactUrlForLog("rtsp://h/x?vendorcode=1"), "rtsp://h/x?vendorcode=1");
    // The host's key matches in any letter case and adds to the built-in list, so token is still
    // masked beside it. The empty list afterwards restores the first result.
    Ostrel::Flumen::setLogSecretQueryKeys({"VendorCode"});
    EXPECT_EQ(redactUrlForLog("rtsp://h/x?vendorcode=1&token=2"), "rtsp://h/x?vendorcode=***&token=***");
    Ostrel::Flumen::setLogSecretQueryKeys({});
    EXPECT_EQ(redactUrlForLog("rtsp://h/x?vendorcode=1"), "rtsp://h/x?vendorcode=1");
}

TEST(LogRedact, ReportTextMasksOnlyTheCopy)
{
    Json::Value report;
    report["log"]["MediaProtocolInfo"]["Rtsp"]["url"] = "rtsp://u:p@h/x?token=t0p";
    std::string text = Ostrel::Flumen::reportTextForLog(report);
    EXPECT_EQ(text.find("t0p"), std::string::npos) << text;
    EXPECT_EQ(text.find("u:p@"), std::string::npos) << text;
    EXPECT_NE(text.find("rtsp://***@h/x?token=***"), std::string::npos) << text;
    // The masking must work on a copy: the caller's report still holds the full URL after the
    // call.
    EXPECT_EQ(report["log"]["MediaProtocolInfo"]["Rtsp"]["url"].asString(), "rtsp://u:p@h/x?token=t0p");
}

} // namespace

TEST(LogRedact, PeerBytesAsCutHex)
{
    struct BytesCase {
        std::string in;
        size_t maxBytes;
        const char* out;
    };
    // The explicit lengths keep zero bytes in the input. Five bytes with a limit of 4 give four
    // hex pairs and dots; a limit of 0 leaves only the dots, while empty input gives no dots at
    // all.
    const BytesCase cases[] = {
        {std::string("\x16\xfe\xfd\x00", 4), 32, "16 fe fd 00"},
        {std::string("\xde\xad\xbe\xef\x01", 5), 4, "de ad be ef..."},
        {std::string("\n\r", 2), 32, "0a 0d"},
        {"", 32, ""},
        {"abc", 0, "..."},
    };
    for (const BytesCase& c : cases)
        EXPECT_EQ(Ostrel::Flumen::redactBytesForLog(c.in.data(), c.in.size(), c.maxBytes), c.out) << c.out;
    // A null pointer yields an empty text even when the size says 4, so the size isn't trusted on
    // its own.
    EXPECT_EQ(Ostrel::Flumen::redactBytesForLog(nullptr, 4), "");
}
