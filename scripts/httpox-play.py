#!/usr/bin/env python3
"""A client of the private HTTP streaming protocol (flumen's HttpOx server).

Plays one URL: logs in (Digest MD5 or SHA-256, or WSSE), reads the SDP
reply and then the '$'-framed media. By default the video elementary stream
goes to standard output (for example into "ffplay -f h264 -"); --dump
writes every private frame to a file instead, each preceded by its channel
(1 byte) and its length (4 bytes, big-endian).
--steps runs a script of commands on the open stream, for example
"frames:50,pause,keepalive,play,frames:10,stop" ("talk" sends the frames of
--talk on the back channel, "costlog" a KEEPALIVE with --cost-record as its
body, "goto:PATH" a PLAY of another URL, "command:N" an announcement with the
N-th --command as its body), and prints a JSON report
of what came back on standard error (or standard output with --dump).
"""

import argparse
import base64
import hashlib
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.parse


class Connection:
    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout)
        self.sock.settimeout(timeout)
        self.buf = b""
        self.rtp = False  # '$' packets with a 2-byte length

    def send(self, data):
        self.sock.sendall(data)

    def fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk

    def take(self, n):
        self.fill(n)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_message(self):
        """One text message (head and Private-Length body) or one media packet."""
        self.fill(1)
        if self.buf[:1] == b"$" and self.rtp:
            self.fill(4)
            channel = self.buf[1]
            length = struct.unpack(">H", self.buf[2:4])[0]
            packet = self.take(4 + length)
            return ("media", channel, packet[4:])
        if self.buf[:1] == b"$":
            self.fill(6)
            channel = self.buf[1]
            length = struct.unpack(">I", self.buf[2:6])[0]
            self.take(6)
            payload = self.take(length)
            if channel == 0xFF and len(payload) >= 6:
                real = payload[0]
                ext_len = struct.unpack(">I", payload[2:6])[0]
                payload = payload[6 + ext_len:]
                channel = real
            return ("media", channel, payload)
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > 65536:
                raise ValueError("head too long")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        end = self.buf.index(b"\r\n\r\n") + 4
        head = self.buf[:end].decode("latin-1")
        self.buf = self.buf[end:]
        length = 0
        m = re.search(r"\r\nPrivate-Length: *(\d+)", head)
        if m:
            length = int(m.group(1))
        body = self.take(length) if length else b""
        return ("text", head, body)


def status_of(head):
    try:
        return int(head.split(" ", 2)[1])
    except (IndexError, ValueError):
        return 0


def header(head, name):
    m = re.search(r"\r\n" + re.escape(name) + r": *([^\r\n]*)", head, re.IGNORECASE)
    return m.group(1) if m else ""


def digest_answer(challenge, user, password, method, uri, algorithm):
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    realm = params.get("realm", "")
    nonce = params.get("nonce", "")
    hname = "sha256" if algorithm.upper() == "SHA-256" else "md5"
    h = lambda text: hashlib.new(hname, text.encode()).hexdigest()
    ha1 = h("%s:%s:%s" % (user, realm, password))
    ha2 = h("%s:%s" % (method, uri))
    cnonce = os.urandom(8).hex()
    if "qop" in params:
        response = h("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2))
        extra = ', qop=auth, nc=00000001, cnonce="%s"' % cnonce
    else:
        response = h("%s:%s:%s" % (ha1, nonce, ha2))
        extra = ""
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", algorithm=%s%s'
            % (user, realm, nonce, uri, response, algorithm, extra)), realm


def wsse_headers(user, password, realm):
    secret = hashlib.sha256(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
    nonce = base64.b64encode(os.urandom(16)).decode()
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    digest = base64.b64encode(hashlib.sha1((nonce + created + secret).encode()).digest()).decode()
    return ['Authorization: WSSE profile="UsernameToken"',
            'WSSE: UsernameToken Username="%s", PasswordDigest="%s", Nonce="%s", Created="%s"'
            % (user, digest, nonce, created)]


def elementary_video(frame):
    """The coded picture of a private video frame: a 24-byte head ("OXAV",
    type, ..., extension length at byte 22), the extension, the picture,
    and an 8-byte tail ("VAXO", length). Empty for other frames."""
    if len(frame) < 32 or frame[:4] != b"OXAV" or frame[4] not in (0xFB, 0xFC, 0xFD, 0xFE):
        return b""
    start = 24 + frame[22]
    end = len(frame) - 8
    return frame[start:end] if start < end else b""


class Player:
    def __init__(self, args):
        self.args = args
        url = urllib.parse.urlsplit(args.url)
        self.host = url.hostname or "127.0.0.1"
        self.port = url.port or 80
        self.path = url.path + ("?" + url.query if url.query else "")
        self.conn = Connection(self.host, self.port, args.timeout)
        self.report = {"replies": [], "notices": [], "frames": 0, "channels": {}, "sdp": "", "closed": False}
        self.cseq = 0
        self.auth_lines = []
        self.out = None
        self.es = False
        self.udp = None
        self.first_extra = []
        self.first_body = b""
        if args.udp:
            # Media over UDP: the client's port goes in the SDP of its request.
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.bind(("127.0.0.1", 0))
            port = self.udp.getsockname()[1]
            sdp = ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=udp\r\nt=0 0\r\na=x-transext:mediamix\r\n"
                   "m=video %d RTP/AVP 96\r\na=control:trackID=0\r\n" % port).encode()
            self.first_extra = ["Private-Type: application/sdp", "Private-Length: %d" % len(sdp)]
            self.first_body = sdp

    def request(self, method_key=None, extra=(), http_method=None, body=b""):
        self.cseq += 1
        path = self.path
        if method_key is not None:
            path += ("&" if "?" in path else "?") + "method=%d" % method_key
        verb = http_method or self.args.method
        lines = ["%s %s HTTP/1.1" % (verb, path), "Cseq: %d" % self.cseq, "User-Agent: httpox-play"]
        lines += self.auth_lines + list(extra)
        self.conn.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return path

    def wait_reply(self):
        """The next reply; media and notices on the way are handled."""
        while True:
            kind, a, b = self.conn.read_message()
            if kind == "media":
                self.media(a, b)
                continue
            if a.startswith("HTTP/1.1"):
                self.report["replies"].append({"status": status_of(a), "head": a, "body": b.decode("latin-1")})
                return a, b
            self.report["notices"].append({"head": a.split("\r\n")[0], "body": b.decode("latin-1")})

    def media(self, channel, payload):
        self.report["frames"] += 1
        key = str(channel)
        self.report["channels"][key] = self.report["channels"].get(key, 0) + 1
        if self.out is None:
            return
        if self.es:
            video = elementary_video(payload)
            if video:
                self.out.write(video)
        else:
            self.out.write(struct.pack(">BI", channel, len(payload)) + payload)

    def push(self, path_to_frames, sdp):
        """POST the stream: the SDP in the request, then the frames of a file
        of [4-byte length][private frame] records on channel 0."""
        body = sdp.encode()
        self.request(extra=["Private-Type: application/sdp", "Private-Length: %d" % len(body)] + self.args.header,
                     http_method="POST", body=body)
        head, _ = self.wait_reply()
        if status_of(head) != 200:
            return status_of(head)
        self.conn.rtp = "rtp" in header(head, "Content-Type")
        self.send_frames(path_to_frames, 0)
        return 200

    def send_frames(self, path_to_frames, channel):
        """The frames of a file of [4-byte length][private frame] records,
        '$'-framed on one channel. In RTP packing the records hold RTP
        packets, framed with a 2-byte length."""
        with open(path_to_frames, "rb") as f:
            data = f.read()
        pos = 0
        sent = 0
        while pos + 4 <= len(data):
            n = struct.unpack(">I", data[pos:pos + 4])[0]
            frame = data[pos + 4:pos + 4 + n]
            pos += 4 + n
            length = struct.pack(">H" if self.conn.rtp else ">I", len(frame))
            self.conn.send(b"$" + bytes([channel]) + length + frame)
            sent += 1
        self.report["pushed"] = self.report.get("pushed", 0) + sent

    def login_and_play(self):
        args = self.args
        if args.auth == "wsse" and args.realm and args.user:
            # The server picks its login module at the first request: a WSSE
            # client sends its token at once.
            self.auth_lines = wsse_headers(args.user, args.password, args.realm)
        self.first_extra += args.header
        path = self.request(extra=self.first_extra, body=self.first_body)
        head, body = self.wait_reply()
        if status_of(head) == 401 and args.user:
            realm = ""
            challenges = re.findall(r"\r\nWWW-Authenticate: *([^\r\n]*)", head, re.IGNORECASE)
            digest = [c for c in challenges if c.lower().startswith("digest")]
            if args.algorithm:
                wanted = [c for c in digest if ("algorithm=" + args.algorithm).lower() in c.lower()]
                digest = wanted or digest
            if args.auth == "wsse" and not self.auth_lines:
                realm = args.realm or (dict(re.findall(r'(\w+)="?([^",]*)"?', digest[0])).get("realm", "")
                                       if digest else "")
                self.auth_lines = wsse_headers(args.user, args.password, realm)
            elif digest and args.auth == "digest":
                answer, _ = digest_answer(digest[0], args.user, args.password, "GET", path,
                                          args.algorithm or "MD5")
                self.auth_lines = ["Authorization: " + answer]
            self.request(extra=self.first_extra, body=self.first_body)
            head, body = self.wait_reply()
            if status_of(head) == 401 and args.auth == "wsse":
                # The server turned to Digest after a failed WSSE check.
                digest = re.findall(r"\r\nWWW-Authenticate: *(Digest[^\r\n]*)", head, re.IGNORECASE)
                if digest:
                    answer, _ = digest_answer(digest[0], args.user, args.password, "GET", path, "MD5")
                    self.auth_lines = ["Authorization: " + answer]
                    self.request()
                    head, body = self.wait_reply()
        self.report["sdp"] = body.decode("latin-1")
        self.conn.rtp = "rtp" in header(head, "Content-Type")
        return status_of(head)

    def read_frames(self, count, seconds):
        end = time.time() + seconds
        got = 0
        while got < count and time.time() < end:
            kind, a, b = self.conn.read_message()
            if kind == "media":
                self.media(a, b)
                got += 1
            elif a.startswith("HTTP/1.1"):
                self.report["replies"].append({"status": status_of(a), "head": a, "body": b.decode("latin-1")})
            else:
                self.report["notices"].append({"head": a.split("\r\n")[0], "body": b.decode("latin-1")})
        return got

    def run_steps(self, steps):
        for step in steps:
            name, _, value = step.partition(":")
            if name == "frames":
                self.read_frames(int(value or "1"), self.args.timeout)
            elif name in ("speed", "scale"):
                self.request(0, ["%s: %s" % (name.capitalize(), value)])
                self.wait_reply()
            elif name == "goto":
                # A PLAY of another URL on the same connection (another recording).
                self.path = value
                self.request(0)
                self.wait_reply()
            elif name == "talk":
                # The talk audio of --talk on the back channel (track 6).
                self.send_frames(self.args.talk, int(value or "12"))
            elif name == "command":
                # An ANNOUNCE carrying the value-th --command body; only a body
                # the server cannot read is answered, so this one must not be.
                body = self.args.command[int(value or "0")].encode()
                self.request(4, ["Private-Type: application/json", "Private-Length: %d" % len(body)], body=body)
                self.wait_reply()
            elif name == "costlog":
                # A KEEPALIVE carrying the client's start-up cost record.
                body = self.args.cost_record.encode()
                self.request(2, ["Private-Type: application/json", "Private-Length: %d" % len(body)], body=body)
                self.wait_reply()
            elif name in ("pause", "keepalive", "stop", "play"):
                key = {"play": 0, "pause": 1, "keepalive": 2, "stop": 3}[name]
                extra = []
                if name == "play" and value:
                    extra.append("Range: npt=%s" % value)
                self.request(key, extra)
                self.wait_reply()
            elif name == "drain":
                # Media still in flight after a pause, then silence.
                deadline = time.time() + float(value or "1")
                self.conn.sock.settimeout(0.2)
                while time.time() < deadline:
                    try:
                        self.conn.read_message()
                    except socket.timeout:
                        pass
                self.conn.sock.settimeout(self.args.timeout)
                self.report["frames_after_drain"] = self.report["frames"]
            elif name == "count":
                # Frames that arrive within value seconds.
                before = self.report["frames"]
                deadline = time.time() + float(value or "1")
                self.conn.sock.settimeout(0.2)
                while time.time() < deadline:
                    try:
                        kind, a, b = self.conn.read_message()
                        if kind == "media":
                            self.media(a, b)
                    except socket.timeout:
                        pass
                self.conn.sock.settimeout(self.args.timeout)
                self.report["counted"] = self.report["frames"] - before
            elif name == "udp":
                # Datagrams that arrive within value seconds.
                count = 0
                deadline = time.time() + float(value or "1")
                self.udp.settimeout(0.2)
                while time.time() < deadline:
                    try:
                        self.udp.recv(65536)
                        count += 1
                    except socket.timeout:
                        pass
                self.report["udp_packets"] = count
            elif name == "mcast":
                # Datagrams sent to the group of the SDP's first media.
                group = re.search(r"c=IN IP4 ([0-9.]+)", self.report["sdp"])
                port = re.search(r"m=\w+ (\d+)", self.report["sdp"])
                count = 0
                if group and port:
                    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    sock.bind((group.group(1), int(port.group(1))))
                    mreq = struct.pack("4s4s", socket.inet_aton(group.group(1)), socket.inet_aton("127.0.0.1"))
                    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
                    sock.settimeout(0.2)
                    deadline = time.time() + float(value or "1")
                    while time.time() < deadline:
                        try:
                            sock.recv(65536)
                            count += 1
                        except socket.timeout:
                            pass
                    sock.close()
                self.report["mcast_packets"] = count
            elif name == "wait_close":
                try:
                    while True:
                        self.conn.read_message()
                except (EOFError, ConnectionError):
                    self.report["closed"] = True
                except socket.timeout:
                    pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("url")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--password-file")
    parser.add_argument("--auth", choices=["digest", "wsse"], default="digest")
    parser.add_argument("--algorithm", help="MD5 or SHA-256")
    parser.add_argument("--realm", help="the realm of a WSSE login (default: the Digest challenge's)")
    parser.add_argument("--method", default="GET", help="GET or the private PLAY")
    parser.add_argument("--frames", type=int, default=0, help="frames to read, 0 for no limit")
    parser.add_argument("--steps", default="")
    parser.add_argument("--dump", help="write the frames here instead of standard output")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--header", action="append", default=[], help="an extra header of the first request")
    parser.add_argument("--udp", action="store_true", help="ask for the media over UDP")
    parser.add_argument("--push", help="a file of [4-byte length][private frame or, in RTP packing, RTP packet] "
                        "records to send")
    parser.add_argument("--push-sdp", default="", help="the SDP of the pushed stream")
    parser.add_argument("--talk", help="a file of records as --push has them for the step talk")
    parser.add_argument("--cost-record", default="", help="the JSON body of the step costlog")
    parser.add_argument("--command", action="append", default=[], help="a JSON body of the step command:N")
    args = parser.parse_args()
    if args.password_file:
        with open(os.path.expanduser(args.password_file)) as f:
            args.password = f.read().strip()

    player = Player(args)
    report_to = sys.stderr
    if args.dump:
        player.out = open(args.dump, "wb")
        report_to = sys.stdout
    elif not args.steps:
        # The video elementary stream, for a player reading a raw stream.
        player.out = sys.stdout.buffer
        player.es = True
    try:
        if args.push:
            status = player.push(args.push, args.push_sdp)
            if status == 200 and args.steps:
                player.run_steps([s for s in args.steps.split(",") if s])
            json.dump(player.report, report_to)
            report_to.write("\n")
            return
        status = player.login_and_play()
        if status == 200:
            if args.steps:
                player.run_steps([s for s in args.steps.split(",") if s])
            else:
                player.read_frames(args.frames or 1 << 62, 1 << 30)
    except (EOFError, ConnectionError):
        player.report["closed"] = True
    except socket.timeout:
        player.report["timeout"] = True
    finally:
        if player.out is not None:
            player.out.flush()
    json.dump(player.report, report_to)
    report_to.write("\n")


if __name__ == "__main__":
    main()
