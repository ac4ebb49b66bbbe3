// The function interface refuses what it cannot use: null handles, handles
// already closed, values shorter than their record, transports and socket
// types it does not know, URLs that do not end inside their field.
#include "Flumen/RtspClientApi.h"

#include "support/ServedHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Call {
    const char* name;
    std::function<bool(StreamClientHandle*)> refused; // true when the call failed cleanly
};

// Every call that takes a handle, with what "failed" looks like for it.
std::vector<Call> handleCalls()
{
    static StreamStartParam start;
    static StreamPlayParam play;
    static unsigned char audio[64];
    static unsigned char record[1044];
    return {
        {"stream_start", [](StreamClientHandle* h) { return stream_start(h, &start) == -1; }},
        {"stream_start_ext", [](StreamClientHandle* h) { return stream_start_ext(h, &start, 0, nullptr, nullptr, nullptr) == -1; }},
        {"stream_setup", [](StreamClientHandle* h) { return stream_setup(h, 0) == -1; }},
        {"stream_play", [](StreamClientHandle* h) { return stream_play(h, &play) == -1; }},
        {"stream_pause", [](StreamClientHandle* h) { stream_pause(h); return true; }},
        {"stream_inquirePause", [](StreamClientHandle* h) { return stream_inquirePause(h) == -1; }},
        {"start_aliveTimer", [](StreamClientHandle* h) { return start_aliveTimer(h) == -1; }},
        {"put_audio", [](StreamClientHandle* h) { put_audio(h, audio, sizeof audio); return true; }},
        {"set_user_agent", [](StreamClientHandle* h) { return set_user_agent(h, "agent") == -1; }},
        {"set_connectInfo", [](StreamClientHandle* h) { return set_connectInfo(h, "type") == -1; }},
        {"set_authorization", [](StreamClientHandle* h) { return set_authorization(h, "u", "p") == -1; }},
        {"set_encrypt", [](StreamClientHandle* h) { return set_encrypt(h, record, sizeof record) == -1; }},
        {"set_config", [](StreamClientHandle* h) { int v = 5; return set_config(h, 0, &v, sizeof v) == -1; }},
        {"stream_getMediaTotal", [](StreamClientHandle* h) { return stream_getMediaTotal(h) == -1; }},
        {"stream_getMediaInfoByIndex", [](StreamClientHandle* h) { StreamMediaInfo m; return stream_getMediaInfoByIndex(h, 0, &m) == -1; }},
        {"stream_getSdpInfo", [](StreamClientHandle* h) { return stream_getSdpInfo(h) == nullptr; }},
        {"getConnectInfo", [](StreamClientHandle* h) { StreamConnectInfo c; return getConnectInfo(h, &c) == -1; }},
        {"getErrorCode", [](StreamClientHandle* h) { int c; return getErrorCode(h, &c) == -1; }},
        {"getStreamVerifyInfo", [](StreamClientHandle* h) { StreamVerifyInfo v; return getStreamVerifyInfo(h, &v) == -1; }},
    };
}

StreamClientHandle* newHandle(StreamStateProc state = nullptr, void* user = nullptr)
{
    StreamHandlerParam param;
    param.stateProc = state;
    return create_handler(&param, user);
}

TEST(ApiArguments, NullHandleFailsEveryCall)
{
    for (const Call& call : handleCalls())
        EXPECT_TRUE(call.refused(nullptr)) << call.name;
    EXPECT_EQ(stream_close(nullptr), -1);
    destroy_handler(nullptr);
    EXPECT_EQ(create_handler(nullptr, nullptr), nullptr);
    EXPECT_EQ(create_handler_ext(nullptr, nullptr, nullptr), nullptr);
}

// After stream_close the handle holds no wrapper any more: every call fails
// cleanly instead of reaching the wrapper the reactor deletes.
TEST(ApiArguments, ClosedHandleFailsEveryCall)
{
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(stream_close(handle), 0);
    for (const Call& call : handleCalls())
        EXPECT_TRUE(call.refused(handle)) << call.name;
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

// Before a start there is no session: the session queries fail, the
// settings are kept.
TEST(ApiArguments, QueriesBeforeStartFail)
{
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    StreamConnectInfo connect;
    int code = 0;
    StreamVerifyInfo verify;
    StreamMediaInfo media;
    EXPECT_EQ(getConnectInfo(handle, &connect), -1);
    EXPECT_EQ(getConnectInfo(handle, nullptr), -1);
    EXPECT_EQ(getErrorCode(handle, &code), -1);
    EXPECT_EQ(getStreamVerifyInfo(handle, &verify), -1);
    EXPECT_EQ(stream_getMediaTotal(handle), -1);
    EXPECT_EQ(stream_getMediaInfoByIndex(handle, 0, &media), -1);
    EXPECT_EQ(stream_getSdpInfo(handle), nullptr);
    EXPECT_EQ(stream_inquirePause(handle), -1);
    EXPECT_EQ(start_aliveTimer(handle), -1);
    StreamPlayParam play;
    EXPECT_EQ(stream_play(handle, &play), -1);
    EXPECT_EQ(stream_play(handle, nullptr), -1);
    EXPECT_EQ(set_user_agent(handle, nullptr), 0);
    EXPECT_EQ(set_connectInfo(handle, "x"), 0);
    EXPECT_EQ(set_authorization(handle, nullptr, nullptr), 0);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

struct ConfigCase {
    int id;
    int length; // the value buffer holds exactly this many bytes
    int expected;
};

class ApiConfigLength : public testing::TestWithParam<ConfigCase> {};

// Each id reads a value of its own size; a shorter value is refused before
// it is read (the buffer is exactly `length` bytes, so a sanitizer build
// catches any read past it).
TEST_P(ApiConfigLength, ChecksTheValueSize)
{
    const ConfigCase& c = GetParam();
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> value(static_cast<size_t>(c.length > 0 ? c.length : 1), 0);
    EXPECT_EQ(set_config(handle, c.id, value.data(), c.length), c.expected);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

const int infoSize = static_cast<int>(sizeof(StreamInfoConfig));

INSTANTIATE_TEST_SUITE_P(
    Ids, ApiConfigLength,
    testing::Values(ConfigCase{0, 4, 0}, ConfigCase{0, 3, -1}, ConfigCase{0, 0, -1}, ConfigCase{1, 1, 0},
                    ConfigCase{1, 4, 0}, ConfigCase{2, infoSize, 0}, ConfigCase{2, infoSize - 1, -1},
                    ConfigCase{2, 4, -1}, ConfigCase{3, 4, 0}, ConfigCase{3, 2, -1}, ConfigCase{4, 340, 0},
                    ConfigCase{4, 339, -1}, ConfigCase{5, 4, 0}, ConfigCase{6, 80, 0}, ConfigCase{6, 79, -1},
                    ConfigCase{6, 1, -1}, ConfigCase{7, 1, 0}, ConfigCase{8, 1, 0}, ConfigCase{9, 4, 0},
                    ConfigCase{9, 1, -1}, ConfigCase{10, 1, 0}, ConfigCase{11, 4, -1}, ConfigCase{-1, 4, -1},
                    ConfigCase{100, 4, -1}, ConfigCase{0, -4, -1}));

TEST(ApiArguments, ConfigWithoutValueIsRefused)
{
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(set_config(handle, 0, nullptr, 4), -1);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

struct EncryptCase {
    bool null;
    int length;
    int expected;
};

class ApiEncryptLength : public testing::TestWithParam<EncryptCase> {};

// Only the whole record the session takes is kept; nothing of another
// length is allocated or copied.
TEST_P(ApiEncryptLength, ChecksTheRecord)
{
    const EncryptCase& c = GetParam();
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    std::vector<uint8_t> record(static_cast<size_t>(c.length > 0 ? c.length : 1), 0x5a);
    EXPECT_EQ(set_encrypt(handle, c.null ? nullptr : record.data(), c.length), c.expected);
    // A second record replaces the first.
    if (c.expected == 0) {
        EXPECT_EQ(set_encrypt(handle, record.data(), c.length), 0);
    }
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

INSTANTIATE_TEST_SUITE_P(Records, ApiEncryptLength,
                         testing::Values(EncryptCase{false, 1044, 0}, EncryptCase{true, 1044, -1},
                                         EncryptCase{false, 1043, -1}, EncryptCase{false, 0, -1},
                                         EncryptCase{false, -1, -1}, EncryptCase{false, 1 << 20, -1}));

struct StartCase {
    const char* name;
    int transport;
    int socketType;
};

class ApiStartRefused : public testing::TestWithParam<StartCase> {};

// Transports and socket types outside the interface's lists fail the start
// before anything connects; the handle stays usable.
TEST_P(ApiStartRefused, FailsBeforeConnecting)
{
    const StartCase& c = GetParam();
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    StreamStartParam start;
    snprintf(start.url, sizeof start.url, "rtsp://127.0.0.1:9/none");
    start.transport = c.transport;
    EXPECT_EQ(stream_start_ext(handle, &start, c.socketType, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(stream_getSdpInfo(handle), nullptr);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

INSTANTIATE_TEST_SUITE_P(Values, ApiStartRefused,
                         testing::Values(StartCase{"Transport2", 2, 0}, StartCase{"Transport5", 5, 0},
                                         StartCase{"TransportMinus1", -1, 0}, StartCase{"Transport99", 99, 0},
                                         StartCase{"SocketType4", 0, 4}, StartCase{"SocketType5", 0, 5},
                                         StartCase{"SocketTypeMinus1", 0, -1}),
                         [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(ApiArguments, UnterminatedUrlIsRefused)
{
    StreamClientHandle* handle = newHandle();
    ASSERT_NE(handle, nullptr);
    StreamStartParam start;
    memset(start.url, 'a', sizeof start.url);
    start.transport = 0;
    EXPECT_EQ(stream_start(handle, &start), -1);
    EXPECT_EQ(stream_start(handle, nullptr), -1);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

// Statuses a test waits for.
struct StatusLog {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<int> statuses;

    static void onState(int status, void* user)
    {
        auto* self = static_cast<StatusLog*>(user);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->statuses.push_back(status);
        self->cond.notify_all();
    }
    bool waitAny(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return cond.wait_for(guard, timeout, [&] { return !statuses.empty(); });
    }
};

// A refused transport leaves no session, so the next start creates one; a
// server that is not there then ends in the failure status.
TEST(ApiArguments, StartAfterRefusedTransportCreatesTheSession)
{
    int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    StatusLog log;
    StreamClientHandle* handle = newHandle(&StatusLog::onState, &log);
    ASSERT_NE(handle, nullptr);
    StreamStartParam start;
    snprintf(start.url, sizeof start.url, "rtsp://127.0.0.1:%d/none", port);
    start.transport = 2;
    EXPECT_EQ(stream_start(handle, &start), -1);
    start.transport = 0;
    ASSERT_EQ(stream_start(handle, &start), 0);
    ASSERT_TRUE(log.waitAny(30s));
    {
        std::lock_guard<std::mutex> guard(log.mutex);
        EXPECT_EQ(log.statuses.front(), STREAM_STATUS_FAILED);
    }
    // The end cause behind the failure status: no longer "nothing failed" (200/40).
    int code = 0;
    EXPECT_EQ(getErrorCode(handle, &code), 0);
    EXPECT_NE(static_cast<uint32_t>(code), 0x00C80028u);
    EXPECT_EQ(stream_close(handle), 0);
    destroy_handler(handle);
}

} // namespace
