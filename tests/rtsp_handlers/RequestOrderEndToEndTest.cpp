// Requests a server must refuse, sent over a real connection: a SETUP of a
// track the stream does not have, and requests in the wrong order.
#include "EndToEndFixture.h"

#include "system/ChildProcess.h"

namespace HandlerTest {
namespace {

// Sends the requests one after the other on one connection and prints the
// status line of each reply ("closed" once the server has hung up).
const char* const conversationScript = R"PY(
import socket, sys, re
port = int(sys.argv[1]); base = 'rtsp://127.0.0.1:%d/%s' % (port, sys.argv[2])
s = socket.create_connection(('127.0.0.1', port), 5)
s.settimeout(5)
buf = b''
for i, step in enumerate(sys.argv[3:]):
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

} // namespace
} // namespace HandlerTest
