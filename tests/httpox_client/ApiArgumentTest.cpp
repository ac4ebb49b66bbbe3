// The plain function interface's own checks, without a server: what each
// function refuses before anything reaches the client.
#include "Flumen/HttpStreamClientApi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int noFrame(const unsigned char*, unsigned int, void*, HttpClientFrameInfo*)
{
    return 0;
}
void noState(int, int, void*, void*) {}

struct Handle {
    HttpClientHandle h = create_http_client_handler(nullptr);
    ~Handle()
    {
        if (h)
            http_client_close(h);
    }
};

} // namespace

// Runs in a process of its own (ctest runs every test alone): nothing has
// registered the component yet.
TEST(ApiArguments, NoHandleWithoutTheComponent)
{
    EXPECT_EQ(create_http_client_handler(nullptr), nullptr);
}

TEST(ApiArguments, NullHandlesAreRefused)
{
    int32_t value = 0;
    EXPECT_EQ(http_client_set_config(nullptr, HTTP_CLIENT_CONFIG_PACKET_TYPE, &value, 4), -1);
    EXPECT_EQ(init_http_client(nullptr, HTTP_CLIENT_SOCK_TCP), -1);
    EXPECT_EQ(http_client_play(nullptr, nullptr), -1);
    EXPECT_EQ(http_client_pause(nullptr), -1);
    EXPECT_EQ(http_client_close(nullptr), -1);
    EXPECT_EQ(http_client_put_frame(nullptr, nullptr), -1);
}

TEST(ApiArguments, SetConfigKeysAndLengths)
{
    initFlumenHttpStreamClientComponent();
    Handle handle;
    ASSERT_NE(handle.h, nullptr);
    int32_t one = 1;
    int32_t zero = 0;
    HttpClientServerInfo server;
    memset(&server, 0, sizeof server);
    server.host = "127.0.0.1";
    server.port = 8556;
    server.url = "/live/realmonitor.xav?channel=1";
    HttpClientServerInfo noPort = server;
    noPort.port = 0;
    HttpClientProcInfo noProcs;
    memset(&noProcs, 0, sizeof noProcs);
    noProcs.stateProc = noState;
    HttpClientProcInfo noState = noProcs;
    noState.stateProc = nullptr;
    noState.frameProc = noFrame;
    HttpClientProcInfo both = noProcs;
    both.frameProc = noFrame;
    struct Row {
        const char* what;
        int key;
        void* value;
        int len;
        int expected;
    };
    const Row rows[] = {
        {"key 0", 0, &one, 4, -1},
        {"key 12", 12, &one, 4, -1},
        {"key 20", 20, &one, 4, -1},
        {"server", HTTP_CLIENT_CONFIG_SERVER_INFO, &server, sizeof server, 0},
        {"server with port 0", HTTP_CLIENT_CONFIG_SERVER_INFO, &noPort, sizeof noPort, -1},
        {"server record of 48 bytes", HTTP_CLIENT_CONFIG_SERVER_INFO, &server, 48, -1},
        {"no frame procedure", HTTP_CLIENT_CONFIG_PROC, &noProcs, sizeof noProcs, -1},
        {"no state procedure", HTTP_CLIENT_CONFIG_PROC, &noState, sizeof noState, -1},
        {"procedures", HTTP_CLIENT_CONFIG_PROC, &both, sizeof both, 0},
        {"P2P header", HTTP_CLIENT_CONFIG_APPEND_HEADER, &zero, 4, 0},
        {"header id 1", HTTP_CLIENT_CONFIG_APPEND_HEADER, &one, 4, -1},
        {"packet type 1", HTTP_CLIENT_CONFIG_PACKET_TYPE, &one, 4, 0},
        {"packet type of 2 bytes", HTTP_CLIENT_CONFIG_PACKET_TYPE, &one, 2, -1},
        {"cross-file flag", HTTP_CLIENT_CONFIG_CROSS_FILE, &one, 4, 0},
        {"null value", HTTP_CLIENT_CONFIG_KEEPALIVE_INTERVAL, nullptr, 4, -1},
        {"stream encryption record of a wrong size", HTTP_CLIENT_CONFIG_OX_ENCRYPT3, &one, 4, -1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(http_client_set_config(handle.h, row.key, row.value, row.len), row.expected) << row.what;
}

TEST(ApiArguments, StartsEventsFramesAndQueries)
{
    initFlumenHttpStreamClientComponent();
    Handle handle;
    ASSERT_NE(handle.h, nullptr);
    EXPECT_EQ(init_http_client(handle.h, 4), -1) << "no such socket type";
    EXPECT_EQ(init_http_client(handle.h, HTTP_CLIENT_SOCK_TCP), -1) << "no server configured";

    unsigned char event[56] = {};
    EXPECT_EQ(http_client_handle_event(handle.h, HTTP_CLIENT_EVENT_SWITCH_STREAM, event, 55), -1);
    EXPECT_EQ(http_client_handle_event(handle.h, 2, event, 56), -1);
    EXPECT_EQ(http_client_handle_event(handle.h, HTTP_CLIENT_EVENT_SWITCH_STREAM, event, 56), 0)
        << "no handler yet: nothing to do";

    unsigned char bytes[32] = {};
    HttpClientFrameInfo frame;
    memset(&frame, 0, sizeof frame);
    frame.data = bytes;
    frame.size = 11;
    EXPECT_EQ(http_client_put_frame(handle.h, &frame), -1) << "shorter than a frame header";
    frame.size = sizeof bytes;
    EXPECT_EQ(http_client_put_frame(handle.h, &frame), -1) << "mode 0 has no push source";

    char sdp[16];
    unsigned int length = 0;
    EXPECT_EQ(http_client_getSdpInfo(handle.h, sdp, 0, &length), -1);
    EXPECT_EQ(http_client_getSdpInfo(handle.h, sdp, sizeof sdp, nullptr), -1);
    EXPECT_EQ(init_http_client_stream_mode(handle.h, nullptr, 1, 2, 0), -1);
    EXPECT_EQ(http_client_stream_control(handle.h, nullptr, nullptr), -1);
    HttpClientHeaderInfo header{"X-Test", "1"};
    EXPECT_EQ(http_client_append_head(handle.h, &header), 0);
    header.value.clear();
    EXPECT_EQ(http_client_append_head(handle.h, &header), -1);

    const char* salt = "unset";
    EXPECT_EQ(http_client_getauthsalt(handle.h, &salt), 0);
    EXPECT_STREQ(salt, "") << "no challenge yet";

    EXPECT_EQ(http_client_close(handle.h), 0);
    handle.h = nullptr;
}
