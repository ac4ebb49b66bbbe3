# A WebSocket client for the RTSP-over-WebSocket session, standard library
# only. Arguments: port password mode (rtp | private). It upgrades, sends
# DESCRIBE (split over two fragments with a ping between them), SETUP and
# PLAY in masked client frames, reads media frames, closes, and prints one
# "key: value" line per fact it saw.
import base64, hashlib, os, re, socket, struct, sys

port = int(sys.argv[1]); password = sys.argv[2]; mode = sys.argv[3]
url = 'rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0' % port
sock = socket.create_connection(('127.0.0.1', port), 10)
sock.settimeout(10)
pending = b''

def need(n):
    global pending
    while len(pending) < n:
        data = sock.recv(65536)
        if not data:
            raise SystemExit('closed')
        pending += data

def take(n):
    global pending
    need(n)
    out, pending = pending[:n], pending[n:]
    return out

def send_frame(payload, opcode=2, fin=True):
    key = os.urandom(4)
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n <= 0xFFFF:
        head += bytes([0x80 | 126]) + struct.pack('>H', n)
    else:
        head += bytes([0x80 | 127]) + struct.pack('>Q', n)
    sock.sendall(head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload)))

def read_frame():
    first, second = take(2)
    if second & 0x80:
        raise SystemExit('server frame masked')
    n = second & 0x7F
    if n == 126:
        n = struct.unpack('>H', take(2))[0]
    elif n == 127:
        n = struct.unpack('>Q', take(8))[0]
    return first, take(n)

# The upgrade.
client_key = base64.b64encode(os.urandom(16)).decode()
sock.sendall(('GET /rtspoverwebsocket HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n'
              'Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n'
              % (port, client_key)).encode())
while b'\r\n\r\n' not in pending:
    need(len(pending) + 1)
answer, _, pending = pending.partition(b'\r\n\r\n')
answer = answer.decode()
print('upgrade: ' + answer.split('\r\n')[0])
expected = base64.b64encode(hashlib.sha1((client_key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').encode()).digest())
print('accept-ok: %d' % (('Sec-WebSocket-Accept: ' + expected.decode()) in answer))

pongs = 0
pings = 0
media = []
def reply():
    global pongs
    while True:
        first, payload = read_frame()
        if first == 0x8A:
            pongs += 1
            continue
        if first != 0x82:
            raise SystemExit('unexpected frame %#x' % first)
        if payload.startswith(b'$'):
            media.append(payload)
            continue
        text = payload.decode(errors='replace')
        head, _, body = text.partition('\r\n\r\n')
        return head, body

cseq = 0; digest = None; session = None
def request(method, uri, extra='', split=False):
    global cseq, digest, session, pings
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
        data = (text + extra + '\r\n').encode()
        if split:
            send_frame(data[:10], opcode=1, fin=False)
            send_frame(b'ping', opcode=9)
            pings += 1
            send_frame(data[10:], opcode=0, fin=True)
        else:
            send_frame(data)
        head, body = reply()
        status = head.split('\r\n')[0]
        if ' 401 ' in status and attempt == 0:
            digest = (re.search(r'realm="([^"]*)"', head).group(1), re.search(r'nonce="([^"]*)"', head).group(1))
            continue
        m = re.search(r'Session:\s*([^;\r\n]+)', head)
        if m:
            session = m.group(1).strip()
        return status, head, body

status, head, sdp = request('DESCRIBE', url, 'Accept: application/sdp\r\n', split=True)
print('describe: ' + status)
controls = re.findall(r'a=control:(\S+)', sdp)
track = [c for c in controls if 'trackID=0' in c][0]
track = track if track.startswith('rtsp') else url + '/' + track
profile = 'RTP/AVP/TCP' if mode == 'rtp' else 'OX/AVP/TCP'
status, head, _ = request('SETUP', track, 'Transport: %s;unicast;interleaved=0-1\r\n' % profile)
print('setup: ' + status)
status, head, _ = request('PLAY', url, 'Range: npt=0.000-\r\n')
print('play: ' + status)
while len(media) < 60:
    first, payload = read_frame()
    if first == 0x82 and payload.startswith(b'$'):
        media.append(payload)
whole = 0; rtp = 0
for p in media:
    if mode == 'rtp':
        whole += len(p) >= 4 and struct.unpack('>H', p[2:4])[0] == len(p) - 4
        rtp += len(p) > 4 and (p[4] >> 6) == 2
    else:
        whole += len(p) >= 6 and struct.unpack('>I', p[2:6])[0] == len(p) - 6
print('media-frames: %d' % len(media))
print('one-packet-per-frame: %d' % whole)
print('rtp-version-2: %d' % rtp)
print('channel-0: %d' % sum(1 for p in media if p[1] == 0))
print('pongs: %d' % pongs)
print('pings: %d' % pings)
send_frame(struct.pack('>H', 1000), opcode=8)
closed = 0
try:
    while True:
        first, payload = read_frame()
        if first == 0x88:
            closed = payload[:2] == struct.pack('>H', 1000)
            break
except (SystemExit, OSError):
    pass
print('close-echoed: %d' % closed)
