#!/usr/bin/python3
# A scripted RTSP-over-HTTP tunnel server for the client tests. Listens on
# 127.0.0.1 (a free port, printed as the first line), takes one GET and one
# POST connection, and behaves as --mode says. It prints one "key: value"
# line per fact it saw, for the test to check.
#
# Modes: normal (answers up to PLAY), split (the GET answer head comes in
# three pieces), error-status (GET answered 404), bad-answer (not HTTP),
# huge-answer (a head that never ends), close-get (GET closed unanswered),
# silent (GET never answered), close-post (the POST connection is closed
# after the OPTIONS answer), post-data (junk written on the POST connection).
import argparse
import base64
import binascii
import os
import re
import socket
import sys
import threading
import time

SDP = (
    "v=0\r\n"
    "o=- 1 1 IN IP4 127.0.0.1\r\n"
    "s=fake\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
    "a=control:track0\r\n"
)

out_lock = threading.Lock()


def fact(key, value):
    with out_lock:
        print("%s: %s" % (key, value), flush=True)


def read_head(conn, limit=16384):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > limit:
            return None, b""
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def header(head, name):
    m = re.search(r"^%s:\s*(.*?)\s*$" % re.escape(name), head, re.I | re.M)
    return m.group(1) if m else ""


class Tunnel:
    def __init__(self, mode):
        self.mode = mode
        self.get = None
        self.cookie = None
        self.paired = threading.Event()
        self.session = "7A3F1C"

    def on_get(self, conn, head):
        self.get = conn
        self.cookie = header(head, "x-sessioncookie")
        fact("get-line", head.split("\r\n")[0])
        fact("get-cookie", self.cookie)
        for name in ("User-Agent", "Accept", "Pragma", "Cache-Control"):
            fact("get-" + name.lower(), header(head, name))
        fact("get-head", repr(head))
        mode = self.mode
        ok = b"HTTP/1.0 200 OK\r\nServer: fake\r\nConnection: close\r\nCache-Control: no-store\r\n" \
             b"Pragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n"
        if mode == "split":
            for piece in (ok[:7], ok[7:40], ok[40:]):
                conn.sendall(piece)
                time.sleep(0.3)
        elif mode == "error-status":
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nServer: fake\r\n\r\n")
        elif mode == "bad-answer":
            conn.sendall(b"SSH-2.0-OpenSSH_9.2\r\n\r\n")
        elif mode == "huge-answer":
            conn.sendall(b"HTTP/1.0 200 OK\r\n")
            try:
                for _ in range(64):
                    conn.sendall(b"X-Filler: " + b"a" * 500 + b"\r\n")
            except OSError:
                pass
        elif mode == "close-get":
            conn.close()
            fact("get", "closed by server")
            return
        elif mode == "silent":
            pass
        else:
            conn.sendall(ok)
        watch(conn, "get")

    def on_post(self, conn, head, rest):
        fact("post-line", head.split("\r\n")[0])
        fact("post-cookie", header(head, "x-sessioncookie"))
        for name in ("User-Agent", "Content-Type", "Pragma", "Content-Length", "Cache-Control"):
            fact("post-" + name.lower(), header(head, name))
        fact("post-head", repr(head))
        fact("cookie-match", "yes" if header(head, "x-sessioncookie") == self.cookie else "no")
        if self.mode == "post-data":
            conn.sendall(b"HTTP/1.0 200 OK\r\n\r\nunexpected bytes on the request direction")
        text = rest
        plain = b""
        while True:
            # Whole 4-character groups only; a group with padding ends one
            # request's text, and the next starts right after it.
            usable = len(text) - len(text) % 4
            for i in range(0, usable, 4):
                group = text[i:i + 4]
                try:
                    plain += base64.b64decode(group, validate=True)
                except (binascii.Error, ValueError):
                    fact("bad-base64", repr(group))
                    conn.close()
                    return
            text = text[usable:]
            while True:
                request, plain = take_request(plain)
                if request is None:
                    break
                if not self.answer(request, conn):
                    return
            try:
                chunk = conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                fact("post", "closed by client")
                return
            text += chunk

    def answer(self, request, post):
        head = request.split("\r\n\r\n")[0]
        method = head.split(" ")[0]
        cseq = header(head, "CSeq")
        fact("request", method)
        fact("request-line", head.split("\r\n")[0])
        extra = ""
        body = ""
        if method == "OPTIONS":
            extra = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n"
        elif method == "DESCRIBE":
            body = SDP
            extra = "Content-Type: application/sdp\r\nContent-Base: %s/\r\n" % head.split(" ")[1]
        elif method == "SETUP":
            fact("transport", header(head, "Transport"))
            extra = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: %s;timeout=60\r\n" % self.session
        elif method == "PLAY":
            extra = "Session: %s\r\nRange: npt=0.000-\r\n" % self.session
        text = "RTSP/1.0 200 OK\r\nCSeq: %s\r\n%s" % (cseq, extra)
        if body:
            text += "Content-Length: %d\r\n" % len(body)
        text += "\r\n" + body
        try:
            self.get.sendall(text.encode())
        except OSError:
            return False
        if method == "OPTIONS" and self.mode == "close-post":
            time.sleep(0.2)
            post.shutdown(socket.SHUT_RDWR)
            post.close()
            fact("post", "closed by server")
            return False
        return True


def take_request(plain):
    if b"\r\n\r\n" not in plain:
        return None, plain
    head, _, rest = plain.partition(b"\r\n\r\n")
    m = re.search(rb"Content-Length:\s*(\d+)", head, re.I)
    n = int(m.group(1)) if m else 0
    if len(rest) < n:
        return None, plain
    return (head + b"\r\n\r\n" + rest[:n]).decode("latin-1"), rest[n:]


def watch(conn, name):
    def run():
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                fact(name + "-data", repr(data[:200]))
        except OSError:
            pass
        fact(name, "closed by client")
    threading.Thread(target=run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    # Ends on its own should the test that started it die without stopping it.
    reaper = threading.Timer(args.lifetime, lambda: os._exit(0))
    reaper.daemon = True
    reaper.start()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    tunnel = Tunnel(args.mode)
    while True:
        conn, _ = listener.accept()
        head, rest = read_head(conn)
        if head is None:
            fact("connection", "no head")
            conn.close()
            continue
        if head.startswith("GET "):
            threading.Thread(target=tunnel.on_get, args=(conn, head), daemon=True).start()
        elif head.startswith("POST "):
            threading.Thread(target=tunnel.on_post, args=(conn, head, rest), daemon=True).start()
        else:
            fact("connection", "unknown " + repr(head[:40]))
            conn.close()


if __name__ == "__main__":
    sys.exit(main())
