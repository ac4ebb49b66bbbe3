// Credentials written into the URL: taken out before anything reports the
// URL, for both schemes, and handed to the authenticator.
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

struct UrlCase {
    const char* given;
    const char* sent;
    const char* credentials; // "user:password", ":" when none were set
};

class ClientUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ClientUrl, UserInformationLeavesTheUrl)
{
    const UrlCase& c = GetParam();
    auto* client = new CTestClient();
    std::string url = c.given;
    client->takeUserInfo(url);
    EXPECT_EQ(url, c.sent);
    EXPECT_EQ(client->sentUser(), c.credentials);
    client->close();
    // Never initialised: close still releases everything and deletes it.
    EXPECT_TRUE(CTestClient::waitAllGone(5s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientUrl,
    ::testing::Values(UrlCase{"rtsp://admin:secret@127.0.0.1:554/live/1", "rtsp://127.0.0.1:554/live/1", "admin:secret"},
                      UrlCase{"rtsp://:secret@127.0.0.1/live", "rtsp://127.0.0.1/live", ":secret"},
                      UrlCase{"rtsp://admin:@127.0.0.1/live", "rtsp://127.0.0.1/live", "admin:"},
                      UrlCase{"rtsp://:@127.0.0.1/live", "rtsp://127.0.0.1/live", ":"},
                      UrlCase{"rtsp://admin@127.0.0.1/live", "rtsp://127.0.0.1/live", "admin:"},
                      // A password may itself carry '@'; the authority ends at the first '/'.
                      UrlCase{"rtsp://admin:p@ss@127.0.0.1/live", "rtsp://127.0.0.1/live", "admin:p@ss"},
                      // '@' only in the path or query is not user information.
                      UrlCase{"rtsp://127.0.0.1/live?user=a@b", "rtsp://127.0.0.1/live?user=a@b", ":"},
                      // The secure scheme is no exception.
                      UrlCase{"rtsps://admin:secret@127.0.0.1:322/live", "rtsps://127.0.0.1:322/live", "admin:secret"},
                      UrlCase{"RTSP://admin:secret@127.0.0.1/live", "RTSP://127.0.0.1/live", "admin:secret"},
                      UrlCase{"http://admin:secret@127.0.0.1/live", "http://admin:secret@127.0.0.1/live", ":"}));

} // namespace
