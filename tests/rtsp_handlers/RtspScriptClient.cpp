/*
 * Runs an embedded Python RTSP client as a child process and turns the text it prints back into
 * values a test can check. runScriptClient passes the port, the stream path and the steps as
 * arguments and collects the output. parseGroups and parseReplies each pick their own kind of line
 * out of that one string, so they work in either order. The script's print calls and the two
 * sscanf patterns share the line formats and must change together.
 */
#include "RtspScriptClient.h"

#include "system/ChildProcess.h"

#include <sstream>

namespace HandlerTest {

namespace {

// Requests go out one at a time. While pump waits for the reply with the right CSeq it also takes
// interleaved frames, so packets arriving ahead of a reply still count in the current group. The
// short socket timeout lets it look at its deadline. The span is taken modulo 2^32: from
// 0xFFFFFFF0 to 0x10 is 32 ticks, not a negative time. A missing reply exits with 2, a DESCRIBE
// other than 200 with 3; both before PLAY, so no group lines are printed then.
const char* const clientScript = R"PY(
import socket, sys, time, re
port = int(sys.argv[1]); path = sys.argv[2]; steps = sys.argv[3:]
base = 'rtsp://127.0.0.1:%d/%s' % (port, path)
s = socket.create_connection(('127.0.0.1', port), 5)
s.settimeout(0.05)
buf = b''
cseq = 0
session = None
video_channel = 0
groups = [[0, None, None, time.time()]]

def note(channel, data):
    if channel != video_channel or len(data) < 12:
        return
    ts = int.from_bytes(data[4:8], 'big')
    g = groups[-1]
    g[0] += 1
    if g[1] is None:
        g[1] = ts
    g[2] = ts

def pump(until=None, want_cseq=None):
    global buf
    while True:
        # Interleaved frames and replies, in any order.
        while True:
            if buf[:1] == b'$':
                if len(buf) < 4:
                    break
                n = int.from_bytes(buf[2:4], 'big')
                if len(buf) < 4 + n:
                    break
                note(buf[1], buf[4:4 + n])
                buf = buf[4 + n:]
                continue
            end = buf.find(b'\r\n\r\n')
            if end < 0 or buf[:1] == b'':
                break
            head = buf[:end].decode(errors='replace')
            m = re.search(r'Content-Length:\s*(\d+)', head, re.I)
            body = int(m.group(1)) if m else 0
            if len(buf) < end + 4 + body:
                break
            text = buf[:end + 4 + body].decode(errors='replace')
            buf = buf[end + 4 + body:]
            status = int(text.split(' ')[1])
            c = re.search(r'CSeq:\s*(\d+)', text, re.I)
            if want_cseq is not None and c and int(c.group(1)) == want_cseq:
                return status, text
        if until is not None and time.time() >= until:
            return None
        try:
            d = s.recv(65536)
            if not d:
                return None
            buf += d
        except socket.timeout:
            pass

def request(method, url, extra=''):
    global cseq, session
    cseq += 1
    lines = '%s %s RTSP/1.0\r\nCSeq: %d\r\n' % (method, url, cseq)
    if session:
        lines += 'Session: %s\r\n' % session
    lines += extra + '\r\n'
    s.sendall(lines.encode())
    r = pump(time.time() + 10, cseq)
    if r is None:
        print('reply none'); sys.exit(2)
    status, text = r
    print('reply %d' % status)
    m = re.search(r'Session:\s*([^;\r\n]+)', text)
    if m:
        session = m.group(1).strip()
    return status, text

status, sdp = request('DESCRIBE', base, 'Accept: application/sdp\r\n')
if status != 200:
    sys.exit(3)
tracks = [t for t in re.findall(r'a=control:(\S+)', sdp) if t != '*']
for i, t in enumerate(tracks):
    request('SETUP', base + '/' + t, 'Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n' % (2 * i, 2 * i + 1))
for step in steps:
    word, _, rest = step.partition(' ')
    if word == 'PLAY':
        extra = ''.join(h + '\r\n' for h in rest.split('|') if h)
        request('PLAY', base + '/', extra)
    elif word == 'PAUSE':
        request('PAUSE', base + '/')
    elif word == 'WAIT':
        pump(time.time() + float(rest))
    elif word == 'MARK':
        groups.append([0, None, None, time.time()])
now = time.time()
for i, g in enumerate(groups):
    wall = (groups[i + 1][3] if i + 1 < len(groups) else now) - g[3]
    first = -1 if g[1] is None else g[1] / 90000.0
    last = -1 if g[2] is None else g[2] / 90000.0
    span = 0 if g[1] is None else ((g[2] - g[1]) & 0xffffffff) / 90000.0
    print('group %d packets %d first %.3f last %.3f span %.3f wall %.3f' % (i, g[0], first, last, span, wall))
request('TEARDOWN', base + '/')
)PY";

} // namespace

int runScriptClient(int port, const std::string& path, const std::vector<std::string>& steps, std::string& output)
{
    // The order is fixed by the script: with -c Python keeps "-c" in sys.argv[0], so the port is
    // argv[1], the path argv[2] and the steps start at argv[3]. Each step stays one argument,
    // spaces included.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", clientScript, std::to_string(port), path};
    args.insert(args.end(), steps.begin(), steps.end());
    return Host::runProgram(args, output, 60000);
}

std::vector<ClientGroup> parseGroups(const std::string& output)
{
    std::vector<ClientGroup> groups;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line, so reply lines and other
        // output are passed over.
        if (line.rfind("group ", 0) != 0)
            continue;
        ClientGroup g;
        int index = 0;
        // All six values must convert, so a line cut short is dropped. The index is read but not
        // kept: a group is known by its place in the vector, group 0 being what came before the
        // first MARK.
        if (std::sscanf(line.c_str(), "group %d packets %d first %lf last %lf span %lf wall %lf", &index, &g.packets,
                        &g.firstTs, &g.lastTs, &g.span, &g.wall) == 6)
            groups.push_back(g);
    }
    return groups;
}

// Statuses keep the order of the requests: DESCRIBE, one per SETUP, the PLAY and PAUSE steps, then
// TEARDOWN.
std::vector<int> parseReplies(const std::string& output)
{
    std::vector<int> replies;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        int status = 0;
        // "reply none" has no number to convert and adds nothing, so a request without an answer
        // shows as a shorter list.
        if (std::sscanf(line.c_str(), "reply %d", &status) == 1)
            replies.push_back(status);
    }
    return replies;
}

} // namespace HandlerTest
