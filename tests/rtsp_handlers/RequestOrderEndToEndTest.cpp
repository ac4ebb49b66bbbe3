// Requests a server must refuse, sent over a real connection: a SETUP of a
// track the stream does not have, requests in the wrong order, and client
// ports a UDP SETUP cannot use.
#include "EndToEndFixture.h"

#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include "Tessel/SockAddr.h"
#include "Tessel/SockDgram.h"

namespace HandlerTest {
namespace {

// Sends the requests one after the other on one connection and prints the
// status line of each reply ("closed" once the server has hung up); with
// "+transport" first, each reply's Transport line after its status.
const char* const conversationScript = R"PY(
import socket, sys, re
port = int(sys.argv[1]); base = 'rtsp://127.0.0.1:%d/%s' % (port, sys.argv[2])
steps = sys.argv[3:]
transport = steps[:1] == ['+transport']
if transport:
    steps = steps[1:]
s = socket.create_connection(('127.0.0.1', port), 5)
s.settimeout(5)
buf = b''
for i, step in enumerate(steps):
    method, _, rest = step.partition(' ')
    path, _, header = rest.partition('|')
    text = '%s %s%s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n' % (method, base, path, i + 2, header + '\r\n' if header else '')
    try:
        s.sendall(text.encode())
        while b'\r\n\r\n' not in buf:
            d = s.recv(65536)
            if not d:
                raise ConnectionError()
            buf += d
    except Exception:
        print('closed'); break
    head, _, buf = buf.partition(b'\r\n\r\n')
    m = re.search(rb'Content-Length:\s*(\d+)', head, re.I)
    n = int(m.group(1)) if m else 0
    while len(buf) < n:
        buf += s.recv(65536)
    buf = buf[n:]
    print(head.split(b'\r\n')[0].decode())
    m = re.search(rb'\r\nTransport:([^\r]*)', head, re.I)
    if transport and m:
        print('Transport:' + m.group(1).decode())
)PY";

class RequestOrderEndToEnd : public CServerFixture {
protected:
    std::string talk(const std::vector<std::string>& requests)
    {
        std::vector<std::string> args = {"/usr/bin/python3", "-c", conversationScript, std::to_string(m_port),
                                         "rec1.mp4"};
        args.insert(args.end(), requests.begin(), requests.end());
        std::string output;
        EXPECT_EQ(Host::runProgram(args, output, 60000), 0) << output;
        return output;
    }
};

TEST_F(RequestOrderEndToEnd, SetupOfUnknownTrackIsRefused)
{
    const std::string output =
        talk({"DESCRIBE ", "SETUP /trackID=3|Transport: RTP/AVP/TCP;unicast;interleaved=0-1", "PLAY /"});
    EXPECT_NE(output.find("RTSP/1.0 200 OK\nRTSP/1.0 404"), std::string::npos) << output;
    // The refusal ends the session: nothing is played.
    EXPECT_EQ(output.find("404 Not Found\nRTSP/1.0 200"), std::string::npos) << output;
}

TEST_F(RequestOrderEndToEnd, PlayBeforeSetupGets455)
{
    const std::string output = talk({"DESCRIBE ", "PLAY /"});
    EXPECT_NE(output.find("RTSP/1.0 200 OK\nRTSP/1.0 455"), std::string::npos) << output;
}

TEST_F(RequestOrderEndToEnd, SetupBeforeDescribeGets455)
{
    const std::string output = talk({"SETUP /trackID=0|Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    EXPECT_NE(output.find("RTSP/1.0 455"), std::string::npos) << output;
}

// The client ports of a UDP SETUP: a pair in range (or one port, RTCP on
// the next) is answered as given; anything else is 461, never a pair the
// server would send to.
TEST_F(RequestOrderEndToEnd, UdpClientPortsOutOfRangeGet461)
{
    // The server sends its RTCP (a BYE at the end) to the pair it accepts:
    // a pair of this test's own, held bound here, so that no other
    // test's receiver hears it.
    const int first = TestSupport::freeEvenUdpPorts(2);
    ASSERT_GT(first, 0);
    Tessel::CSockDgram rtp, rtcp;
    ASSERT_EQ(rtp.Open(Tessel::CSockAddrStorage("0.0.0.0", static_cast<unsigned short>(first))), 0);
    ASSERT_EQ(rtcp.Open(Tessel::CSockAddrStorage("0.0.0.0", static_cast<unsigned short>(first + 1))), 0);
    const std::string p = std::to_string(first), q = std::to_string(first + 1);
    const std::string pair = p + '-' + q;
    struct Case {
        std::string ports;
        std::string answer; // the reply's client_port, or empty for 461
    };
    // The top pair of the port space is answered too; nothing on this
    // machine listens there (it lies above the ephemeral range).
    const Case cases[] = {
        {pair, "client_port=" + pair},
        {"65534-65535", "client_port=65534-65535"},
        {p, "client_port=" + pair},
        {"99999999999-5", ""},
        {p + "-99999999999", ""},
        {"70000-70001", ""},
        {"0-0", ""},
        {"0-1", ""},
        {q + '-' + p, ""},
        {p + '-', ""},
        {"65535", ""},
        {"-1-5", ""},
        {"abc-def", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ports);
        const std::string output =
            talk({"+transport", "DESCRIBE ", "SETUP /trackID=0|Transport: RTP/AVP;unicast;client_port=" + c.ports});
        if (!c.answer.empty()) {
            EXPECT_NE(output.find("RTSP/1.0 200 OK\nRTSP/1.0 200 OK\nTransport:"), std::string::npos) << output;
            EXPECT_NE(output.find(c.answer + ';'), std::string::npos) << output;
        } else {
            EXPECT_NE(output.find("RTSP/1.0 200 OK\nRTSP/1.0 461"), std::string::npos) << output;
            EXPECT_EQ(output.find("client_port="), std::string::npos) << output;
        }
    }
}

} // namespace
} // namespace HandlerTest
