#pragma once

// A small RTSP client in python for what ffmpeg and GStreamer cannot be
// made to do: stop reading in the middle of a stream, or take the media on
// a separate TCP connection, or time DESCRIBEs one by one. Digest authentication as the sample host asks
// for it. Arguments: port password mode [mode arguments]; it prints what it
// saw, one "key: value" line per fact.
namespace RtspServerTest {

inline const char* rtspScriptClient()
{
    return R"PY(
import hashlib, re, socket, sys, time
port = int(sys.argv[1]); password = sys.argv[2]; mode = sys.argv[3]
url = 'rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0' % port
sock = socket.create_connection(('127.0.0.1', port), 10)
if mode == 'stall':
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
pending = b''
def reply():
    global pending
    while b'\r\n\r\n' not in pending:
        data = sock.recv(65536)
        if not data:
            raise SystemExit('closed')
        pending += data
    # interleaved packets before a reply are skipped
    while pending.startswith(b'$'):
        while len(pending) < 4:
            pending += sock.recv(65536)
        n = int.from_bytes(pending[2:4], 'big')
        while len(pending) < 4 + n:
            pending += sock.recv(65536)
        pending = pending[4 + n:]
        while b'\r\n\r\n' not in pending and not pending.startswith(b'$'):
            data = sock.recv(65536)
            if not data:
                raise SystemExit('closed')
            pending += data
    head, _, rest = pending.partition(b'\r\n\r\n')
    m = re.search(rb'Content-Length:\s*(\d+)', head, re.I)
    n = int(m.group(1)) if m else 0
    while len(rest) < n:
        rest += sock.recv(65536)
    pending = rest[n:]
    return head.decode(errors='replace'), rest[:n].decode(errors='replace')
cseq = 0; digest = None; session = None
def request(method, uri, extra=''):
    global cseq, digest, session
    for attempt in range(2):
        cseq += 1
        text = '%s %s RTSP/1.0\r\nCSeq: %d\r\n' % (method, uri, cseq)
        if digest:
            realm, nonce = digest
            ha1 = hashlib.md5(('admin:%s:%s' % (realm, password)).encode()).hexdigest()
            ha2 = hashlib.md5(('%s:%s' % (method, uri)).encode()).hexdigest()
            response = hashlib.md5(('%s:%s:%s' % (ha1, nonce, ha2)).encode()).hexdigest()
            text += 'Authorization: Digest username="admin", realm="%s", nonce="%s", uri="%s", response="%s"\r\n' % (
                realm, nonce, uri, response)
        if session:
            text += 'Session: %s\r\n' % session
        sock.sendall((text + extra + '\r\n').encode())
        head, body = reply()
        status = head.split('\r\n')[0]
        if ' 401 ' in status and attempt == 0:
            digest = (re.search(r'realm="([^"]*)"', head).group(1), re.search(r'nonce="([^"]*)"', head).group(1))
            continue
        m = re.search(r'Session:\s*([^;\r\n]+)', head)
        if m:
            session = m.group(1).strip()
        return status, head, body
if mode == 'describe':
    # DESCRIBEs one after another, each on a connection of its own (the
    # a login of its own); how long each took to be answered.
    for i in range(int(sys.argv[4])):
        if i:
            sock.close()
            time.sleep(0.13)
            sock = socket.create_connection(('127.0.0.1', port), 10)
            pending = b''
            session = None
            digest = None
        start = time.monotonic()
        status, head, sdp = request('DESCRIBE', url, 'Accept: application/sdp\r\n')
        took = (time.monotonic() - start) * 1000
        print('described: %s, %d ms, video %d' % (status, took, 1 if 'm=video' in sdp else 0))
    sock.close()
    raise SystemExit(0)
status, head, sdp = request('DESCRIBE', url, 'Accept: application/sdp\r\n')
print('describe: ' + status)
controls = re.findall(r'a=control:(\S+)', sdp)
track = [c for c in controls if 'trackID=0' in c][0]
track = track if track.startswith('rtsp') else url + '/' + track
if mode == 'stall':
    status, head, _ = request('SETUP', track, 'Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n')
    print('setup: ' + status)
    status, head, _ = request('PLAY', url, 'Range: npt=0.000-\r\n')
    print('play: ' + status)
    sys.stdout.flush()
    time.sleep(float(sys.argv[4]))
    try:
        sock.settimeout(5)
        got = sock.recv(65536)
        print('after: %d' % len(got))
    except Exception as e:
        print('after: ' + type(e).__name__)
    sock.close()
    print('done')
    raise SystemExit(0)
elif mode == 'tcpmedia':
    source = sys.argv[4]
    status, head, _ = request('SETUP', track,
                              'Transport: RTP/AVP/TCP;unicast;destination=127.0.0.1;client_port=9-10;tcpmode=active\r\n')
    print('setup: ' + status)
    m = re.search(r'server_port=(\d+)', head)
    print('tcpmode: ' + (re.search(r'tcpmode=(\w+)', head) or re.search('(x)', 'x')).group(1))
    media_port = int(m.group(1))
    # Someone else first: the server must not take media connections from a
    # host other than the client.
    stranger = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    stranger.bind((source, 0))
    stranger.connect(('127.0.0.1', media_port))
    stranger.settimeout(3)
    status, head, _ = request('PLAY', url, 'Range: npt=0.000-\r\n')
    print('play: ' + status)
    try:
        got = stranger.recv(4096)
        print('stranger: %d' % len(got))
    except Exception as e:
        print('stranger: ' + type(e).__name__)
    media = socket.create_connection(('127.0.0.1', media_port), 5)
    media.settimeout(5)
    received = b''
    deadline = time.time() + 10
    while len(received) < 20000 and time.time() < deadline:
        data = media.recv(65536)
        if not data:
            break
        received += data
    print('media: %d' % len(received))
    print('framed: %d' % (1 if received[:1] == b'$' else 0))
request('TEARDOWN', url)
print('done')
)PY";
}

} // namespace RtspServerTest
