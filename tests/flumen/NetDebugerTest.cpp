#include "support/MissingPeer.h"
#include "Debug/NetDebuger.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

constexpr const char* python = "/usr/bin/python3";

// A plain TCP client in Python: each mode checks what it receives and prints
// "OK" as its last line when everything matched.
constexpr const char* clientScript = R"PY(
import socket, sys, time
port, mode = int(sys.argv[1]), sys.argv[2]

def connect():
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    return s

def read_echo(s, expected):
    got = b""
    while len(got) < len(expected):
        chunk = s.recv(4096)
        if not chunk:
            break
        got += chunk
    return got == expected

def closed(s):
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True

def ended(s):
    # Whatever echo is still queued, then the end.
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False

def dribble(s, text, pause):
    # One byte at a time until the console closes.
    for ch in text * 10:
        try:
            s.send(bytes([ch]))
        except OSError:
            return True
        time.sleep(pause)
    return True

ok = False
if mode == "args":
    s = connect()
    line = ("probe " + " ".join(str(i) for i in range(70)) + "\n").encode()
    s.sendall(line)
    ok = read_echo(s, line)
    s.sendall(b"exit now\n")
    ok = ok and closed(s)
elif mode == "huge":
    s = connect()
    try:
        s.sendall(b"z" * (1 << 20))
    except OSError:
        pass
    ok = closed(s)
    s = connect()
    s.sendall(b"probe after-huge\n")
    ok = ok and read_echo(s, b"probe after-huge\n")
    s.sendall(b"exit")
    ok = ok and closed(s)
elif mode == "garbage":
    s = connect()
    junk = bytes(range(256)) * 3
    s.sendall(junk[:900])
    ok = read_echo(s, junk[:900])
    s.sendall(b"probe after-garbage\n")
    ok = ok and read_echo(s, b"probe after-garbage\n")
    s.sendall(b"exit")
    ok = ok and closed(s)
elif mode == "serial":
    a = connect()
    a.sendall(b"probe first\n")
    ok = read_echo(a, b"probe first\n")
    b = connect()
    b.sendall(b"probe second\n")
    b.settimeout(1.5)
    try:
        early = b.recv(64)
    except socket.timeout:
        early = b""
    ok = ok and early == b""
    a.sendall(b"exit")
    ok = ok and closed(a)
    b.settimeout(10)
    ok = ok and read_echo(b, b"probe second\n")
    b.sendall(b"exit")
    ok = ok and closed(b)
elif mode == "idle":
    # A connection that never speaks, one that dribbles a line without its
    # end, one that ran a command and went quiet: each is dropped at its
    # deadline and the client queued behind it is served.
    a = connect()
    b = connect()
    b.sendall(b"probe after-silent\n")
    ok = read_echo(b, b"probe after-silent\n")
    ok = ok and ended(a)
    c = connect()
    ok = ok and dribble(c, b"probe never-ends", 0.1) and ended(c)
    d = connect()
    d.sendall(b"probe then-quiet\n")
    ok = ok and read_echo(d, b"probe then-quiet\n")
    e = connect()
    e.sendall(b"probe after-quiet\n")
    ok = ok and read_echo(e, b"probe after-quiet\n") and ended(d)
    e.sendall(b"exit")
    ok = ok and closed(e)
print("OK" if ok else "FAILED")
)PY";

class NetDebugerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(python)) {
            FLUMEN_SKIP_OR_FAIL() << "needs " << python;
        }
        ASSERT_EQ(console.registerCmd(INetDebuger::CmdProc(&NetDebugerTest::onProbe, this), "probe", "test"), 0);
        ASSERT_EQ(console.StartModule(0), 0);
        ASSERT_EQ(console.StartModule(0), 0);  // already started: nothing more opens
        port = console.getListenPort();
        ASSERT_NE(port, 0);
        std::random_device random;
        dir = std::filesystem::temp_directory_path() /
              ("flumen-netdebug-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "client.py") << clientScript;
    }

    void TearDown() override
    {
        console.StopModule();
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }

    // Runs the client in one mode and returns its last line.
    std::string runClient(const char* mode)
    {
        const std::filesystem::path out = dir / (std::string(mode) + ".out");
        const std::string command = std::string("timeout 60 ") + python + " " + (dir / "client.py").string() +
                                    " " + std::to_string(port) + " " + mode + " > " + out.string() + " 2>&1";
        std::system(command.c_str());
        std::ifstream in(out);
        std::string line, last;
        while (std::getline(in, line)) {
            last = line;
        }
        return last;
    }

    int onProbe(int argc, char** argv)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> args;
        for (int i = 0; i < argc; ++i) {
            args.emplace_back(argv[i]);
        }
        calls.push_back(args);
        return 0;
    }

    std::vector<std::vector<std::string>> takeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(calls);
    }

    CNetDebuger console;
    unsigned short port = 0;
    std::filesystem::path dir;
    std::mutex mutex;
    std::vector<std::vector<std::string>> calls;
};

} // namespace

TEST_F(NetDebugerTest, RunsLinesWithUpTo64ArgumentsAndClosesOnExit)
{
    EXPECT_EQ(runClient("args"), "OK");
    auto seen = takeCalls();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].size(), 64u);
    EXPECT_EQ(seen[0][0], "0");
    EXPECT_EQ(seen[0][63], "63");
}

TEST_F(NetDebugerTest, ServesOneConnectionAtATime)
{
    EXPECT_EQ(runClient("serial"), "OK");
    auto seen = takeCalls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::vector<std::string>{"first"});
    EXPECT_EQ(seen[1], std::vector<std::string>{"second"});
}

TEST_F(NetDebugerTest, SurvivesAMegabyteLineAndBinaryGarbage)
{
    EXPECT_EQ(runClient("huge"), "OK");
    EXPECT_EQ(runClient("garbage"), "OK");
    auto seen = takeCalls();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::vector<std::string>{"after-huge"});
    EXPECT_EQ(seen[1], std::vector<std::string>{"after-garbage"});
}

TEST_F(NetDebugerTest, AQuietOrDribblingConnectionIsClosedAtItsDeadline)
{
    console.setWaitLimits(400, 1000);
    EXPECT_EQ(runClient("idle"), "OK");
    std::vector<std::string> words;
    for (const auto& call : takeCalls())
        words.push_back(call.empty() ? "" : call[0]);
    // The dribbled bytes ran as fragments of no command; the lines did run.
    EXPECT_NE(std::find(words.begin(), words.end(), "after-silent"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "then-quiet"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "after-quiet"), words.end());
}

TEST(NetDebuger, StopsAndStartsAgain)
{
    CNetDebuger console;
    EXPECT_EQ(console.StopModule(), 0);
    ASSERT_EQ(console.StartModule(0), 0);
    EXPECT_NE(console.getListenPort(), 0);
    EXPECT_EQ(console.StopModule(), 0);
    EXPECT_EQ(console.getListenPort(), 0);
    ASSERT_EQ(console.StartModule(0), 0);
    EXPECT_EQ(console.StopModule(), 0);
}

TEST(NetDebuger, ListensOnLoopbackUnlessTheHostNamesAnAddress)
{
    TestHost host;
    host.registerAll();
    {
        CNetDebuger console;
        ASSERT_EQ(console.StartModule(0), 0);
        EXPECT_EQ(console.getListenAddress(), "127.0.0.1");
        console.StopModule();
    }
    Json::Value table;
    table["ListenAddr"] = "0.0.0.0";
    ASSERT_EQ(host.config().store("RemoteDebug", table), 0);
    {
        CNetDebuger console;
        ASSERT_EQ(console.StartModule(0), 0);
        EXPECT_EQ(console.getListenAddress(), "0.0.0.0");
        console.StopModule();
    }
    table["ListenAddr"] = "not an address";
    ASSERT_EQ(host.config().store("RemoteDebug", table), 0);
    CNetDebuger console;
    EXPECT_EQ(console.StartModule(0), -1);  // a named address that cannot be used is not replaced by another
}
