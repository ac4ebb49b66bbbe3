#!/usr/bin/python3
# Records what real clients send, for the fuzz seed corpora: a proxy in front
# of the sample host keeps the client-to-server bytes of every connection.
# Usage: capture_seeds.py FLUMEN_HOST MEDIA_DIR OUT_DIR
# Writes OUT_DIR/<client>_<n> files; pick seeds from them by hand.
import os, socket, subprocess, sys, tempfile, threading, time

host_bin, media, out = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out, exist_ok=True)
here = os.path.dirname(os.path.abspath(__file__))

def free_port():
    s = socket.socket(); s.bind(('127.0.0.1', 0)); p = s.getsockname()[1]; s.close(); return p

server_port, proxy_port = free_port(), free_port()
config = tempfile.mkdtemp(prefix='flumen-capture')
host = subprocess.Popen([host_bin, '--media', media, '--config', config, '--rtsp-port', str(server_port),
                         '--rtsps-port', str(free_port()), '--rtsp-auth', 'none'],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(100):
    try:
        socket.create_connection(('127.0.0.1', server_port), 1).close(); break
    except OSError:
        time.sleep(0.1)

label = ['none']; count = [0]; lock = threading.Lock()

def pump(src, dst, record):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if record is not None:
                record.append(data)
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try: s.shutdown(socket.SHUT_RDWR)
        except OSError: pass

def serve(client):
    upstream = socket.create_connection(('127.0.0.1', server_port))
    record = []
    with lock:
        count[0] += 1; name = '%s_%d' % (label[0], count[0])
    t = threading.Thread(target=pump, args=(upstream, client, None), daemon=True); t.start()
    pump(client, upstream, record)
    t.join(5)
    with open(os.path.join(out, name), 'wb') as f:
        f.write(b''.join(record)[:65536])

listener = socket.socket(); listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', proxy_port)); listener.listen(16)
threading.Thread(target=lambda: [threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
                                 for _ in iter(int, 1)], daemon=True).start()

talk = os.path.join(config, 'talk.bin')
with open(talk, 'wb') as f:
    f.write(b'$\x00\x00\x00\x00\x04abcd$\x01\x00\x00\x00\x02xy')
url = 'rtsp://127.0.0.1:%d/cam/realmonitor?channel=1&subtype=0' % proxy_port
ff = ['ffmpeg', '-hide_banner', '-loglevel', 'error', '-nostdin', '-y']
runs = [
    ('ffmpeg_tcp', ff + ['-rtsp_transport', 'tcp', '-i', url, '-t', '1', '-f', 'null', '-']),
    ('ffmpeg_http', ff + ['-rtsp_transport', 'http', '-i', url, '-t', '1', '-f', 'null', '-']),
    ('gst_tcp', ['gst-launch-1.0', '-q', 'rtspsrc', 'location=' + url, 'protocols=tcp', 'num-buffers=20', '!',
                 'fakesink']),
    ('ws_rtp', ['/usr/bin/python3', os.path.join(here, '..', 'rtsp_websocket', 'ws_rtsp_client.py'),
                str(proxy_port), 'x', 'rtp']),
    ('ws_private', ['/usr/bin/python3', os.path.join(here, '..', 'rtsp_websocket', 'ws_rtsp_client.py'),
                    str(proxy_port), 'x', 'private']),
    ('curl_talk', ['curl', '-sS', '--max-time', '3', '-H', 'Content-Type: Auido/PrivateFrame', '--data-binary',
                   '@' + talk, 'http://127.0.0.1:%d/videotalk' % proxy_port]),
]
for name, argv in runs:
    label[0] = name; count[0] = 0
    try:
        subprocess.run(argv, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass
    time.sleep(2)
host.terminate(); host.wait(10)
