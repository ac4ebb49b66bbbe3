// The HTTP tunnel as clients see it: ffmpeg/ffprobe play through a GET/POST
// pair with Digest authentication, and raw clients that pair wrongly or
// send rubbish lose only their own tunnel.
#include "support/MissingPeer.h"
#include "support/Ffprobe.h"
#include "support/ServedHost.h"
#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#ifdef FLUMEN_HOST_BINARY

// Raw tunnel clients. Arguments: port password; one "key: value" line per
// fact seen.
const char* tunnelScript = R"PY(
import base64, hashlib, re, socket, sys, time
port = int(sys.argv[1]); password = sys.argv[2]
url = 'rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0' % port
def connect(source='127.0.0.1'):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((source, 0))
    s.connect(('127.0.0.1', port))
    s.settimeout(10)
    return s
def get(cookie):
    s = connect()
    s.sendall(('GET /cam HTTP/1.0\r\nx-sessioncookie: %s\r\nAccept: application/x-rtsp-tunnelled\r\n\r\n' % cookie).encode())
    head = b''
    while b'\r\n\r\n' not in head:
        data = s.recv(4096)
        if not data:
            return s, 'closed'
        head += data
    return s, head.split(b'\r\n')[0].decode()
def post(cookie, body=b'', source='127.0.0.1'):
    s = connect(source)
    s.sendall(('POST /cam HTTP/1.0\r\nx-sessioncookie: %s\r\nContent-Type: application/x-rtsp-tunnelled\r\n'
               'Content-Length: 32767\r\n\r\n' % cookie).encode() + body)
    return s
def closed(s, wait=8):
    s.settimeout(wait)
    try:
        while True:
            data = s.recv(65536)
            if not data:
                return 'closed'
    except socket.timeout:
        return 'open'
    except OSError:
        return 'closed'
pending = {}
def reply(s):
    data = pending.get(s, b'')
    while b'\r\n\r\n' not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 'closed', ''
        data += chunk
    head, _, rest = data.partition(b'\r\n\r\n')
    m = re.search(rb'Content-Length:\s*(\d+)', head, re.I)
    n = int(m.group(1)) if m else 0
    while len(rest) < n:
        rest += s.recv(65536)
    pending[s] = rest[n:]
    head = head.decode(errors='replace')
    return head.split('\r\n')[0], head
def rtsp(text):
    return base64.b64encode(text.encode())

# A POST whose cookie no GET has.
p = post('nobody-has-this')
print('unmatched post: ' + closed(p))

# A GET, then a POST with its cookie from another address and a second GET
# with the same cookie: both refused, and the GET's own POST works after.
g, status = get('cookie-a')
print('get: ' + status)
try:
    foreign = post('cookie-a', source='127.0.0.2')
except OSError as e:
    foreign = None
    print('foreign post: unbound ' + str(e))
g2 = connect()
g2.sendall(b'GET /cam HTTP/1.0\r\nx-sessioncookie: cookie-a\r\n\r\n')
time.sleep(0.5)
p = post('cookie-a', rtsp('OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n'))
status, head = reply(g)
print('options: ' + status)
# Requests are authenticated like on any RTSP connection.
p.sendall(rtsp('DESCRIBE %s RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n' % url))
status, head = reply(g)
print('describe: ' + status)
m = re.search(r'realm="([^"]*)".*?nonce="([^"]*)"', head)
realm, nonce = m.group(1), m.group(2)
ha1 = hashlib.md5(('admin:%s:%s' % (realm, password)).encode()).hexdigest()
ha2 = hashlib.md5(('DESCRIBE:%s' % url).encode()).hexdigest()
response = hashlib.md5(('%s:%s:%s' % (ha1, nonce, ha2)).encode()).hexdigest()
auth = 'Authorization: Digest username="admin", realm="%s", nonce="%s", uri="%s", response="%s"\r\n' % (
    realm, nonce, url, response)
text = rtsp('DESCRIBE %s RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n%s\r\n' % (url, auth))
# cut in the middle of a base64 group, across two writes
p.sendall(text[:37]); time.sleep(0.2); p.sendall(text[37:])
status, head = reply(g)
print('authorised describe: ' + status)
# A further POST of a paired tunnel takes over the request direction.
p2 = post('cookie-a', rtsp('OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n'))
status, head = reply(g)
print('second post: ' + status + ' ' + ('cseq 5' if re.search(r'CSeq:\s*5', head) else head))
p = p2
p.sendall(rtsp('TEARDOWN %s RTSP/1.0\r\nCSeq: 4\r\n%s\r\n' % (url, auth)))
if foreign:
    print('foreign post: ' + closed(foreign))
print('second get: ' + closed(g2))
g.close(); p.close()

# Base64 garbage ends that tunnel: its GET connection is closed.
g, status = get('cookie-b')
p = post('cookie-b')
time.sleep(0.3)
p.sendall(b'%%%% this is not base64 %%%%\r\n')
print('garbage: ' + closed(g))
print('done')
)PY";

class RtspTunnelEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string description = R"({"Name": "Test Camera", "SerialNumber": "T0003", "Channels": [
            {"Name": "Avc", "Streams": ["h264_aac.mp4"]}]})";
        s_host = new TestSupport::CServedHost();
        if (!s_host->start(FLUMEN_HOST_BINARY, description, {"h264_aac.mp4"}, s_why)) {
            s_host->stop();
        }
        s_port = s_host->port();
        s_password = s_host->password();
    }
    static void TearDownTestSuite()
    {
        delete s_host;
        s_host = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.empty()) {
            FLUMEN_SKIP_OR_FAIL() << s_why;
        }
        if (!TestSupport::ffmpegAvailable() || !TestSupport::ffprobeAvailable()) {
            FLUMEN_SKIP_OR_FAIL() << "ffmpeg/ffprobe missing";
        }
    }
    void TearDown() override
    {
        std::string why;
        if (!IsSkipped()) {
            EXPECT_TRUE(s_host->healthy(why)) << why;
        }
    }

    static std::string url(bool withCredentials) { return s_host->url(1, 0, withCredentials); }

    static TestSupport::CServedHost* s_host;
    static int s_port;
    static std::string s_password;
    static std::string s_why;
};

TestSupport::CServedHost* RtspTunnelEndToEnd::s_host = nullptr;
int RtspTunnelEndToEnd::s_port = -1;
std::string RtspTunnelEndToEnd::s_password;
std::string RtspTunnelEndToEnd::s_why;

TEST_F(RtspTunnelEndToEnd, FfmpegPlaysLiveThroughTheTunnelWithDigest)
{
    TestSupport::CTempFolder out;
    const std::string path = out.file("tunnel.mkv");
    std::string output;
    ASSERT_EQ(Host::runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-rtsp_transport",
                                "http", "-timeout", "10000000", "-i", url(true), "-t", "3", "-map", "0", "-c", "copy",
                                path},
                               output, 60000),
              0)
        << output;
    Json::Value info;
    ASSERT_TRUE(TestSupport::probeFile(path, info)) << path;
    bool video = false;
    bool audio = false;
    for (const Json::Value& stream : info["streams"]) {
        video = video || stream["codec_name"].asString() == "h264";
        audio = audio || stream["codec_name"].asString() == "aac";
    }
    EXPECT_TRUE(video);
    EXPECT_TRUE(audio);
    const long frames = TestSupport::countDecodedFrames(path, "v:0");
    EXPECT_GE(frames, 25L * 3 * 8 / 10) << "decode errors or too few frames";
    EXPECT_LE(frames, 25L * 3 * 12 / 10 + 5);
}

TEST_F(RtspTunnelEndToEnd, FfprobeWithoutCredentialsIsRefused)
{
    std::string output;
    EXPECT_NE(Host::runProgram({"ffprobe", "-hide_banner", "-rtsp_transport", "http", "-timeout", "10000000",
                                url(false)},
                               output, 60000),
              0)
        << output;
    EXPECT_NE(output.find("401"), std::string::npos) << output;
}

TEST_F(RtspTunnelEndToEnd, WrongPairsAndGarbageEndOnlyTheirOwnTunnel)
{
    std::string output;
    ASSERT_EQ(Host::runProgram({"/usr/bin/python3", "-c", tunnelScript, std::to_string(s_port), s_password}, output,
                               90000),
              0)
        << output;
    EXPECT_NE(output.find("unmatched post: closed"), std::string::npos) << output;
    EXPECT_NE(output.find("get: HTTP/1.0 200 OK"), std::string::npos) << output;
    // Without a second loopback address the foreign POST cannot be tried.
    if (output.find("foreign post: unbound") == std::string::npos) {
        EXPECT_NE(output.find("foreign post: closed"), std::string::npos) << output;
    }
    EXPECT_NE(output.find("second get: closed"), std::string::npos) << output;
    EXPECT_NE(output.find("options: RTSP/1.0 200 OK"), std::string::npos) << output;
    EXPECT_NE(output.find("describe: RTSP/1.0 401"), std::string::npos) << output;
    EXPECT_NE(output.find("authorised describe: RTSP/1.0 200 OK"), std::string::npos) << output;
    EXPECT_NE(output.find("second post: RTSP/1.0 200 OK cseq 5"), std::string::npos) << output;
    EXPECT_NE(output.find("garbage: closed"), std::string::npos) << output;
    EXPECT_NE(output.find("done"), std::string::npos) << output;

    // The server still plays through a tunnel afterwards.
    std::string probe;
    EXPECT_EQ(Host::runProgram({"ffprobe", "-hide_banner", "-rtsp_transport", "http", "-timeout", "10000000",
                                url(true)},
                               probe, 60000),
              0)
        << probe;
}

#endif

} // namespace
