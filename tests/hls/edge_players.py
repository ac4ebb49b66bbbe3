#!/usr/bin/env python3
"""Live HLS players behind a caching edge.

Each player follows one live media playlist as a player does: it reloads the
playlist every target duration (half of it when nothing changed), fetches
every segment it has not had yet over its own kept-alive HTTPS connection,
and takes a media sequence that goes back as a restarted server (a new epoch:
the same names may come again with new content). On SIGTERM every player stops
and the last line of output is a JSON report of what each one got."""

import argparse
import base64
import hashlib
import http.client
import json
import random
import re
import signal
import ssl
import threading
import time

H264 = 0x1B
H265 = 0x24


def section_at(packet):
    """The payload of a packet that starts a table section, past its pointer field."""
    if packet[0] != 0x47 or not packet[1] & 0x40:
        return None
    control = (packet[3] >> 4) & 3
    at = 4
    if control & 2:
        at += 1 + packet[4]
    if not control & 1 or at >= len(packet):
        return None
    at += 1 + packet[at]
    return packet[at:] if at + 12 <= len(packet) else None


def video_stream_type(ts):
    """The first video stream type the segment's program map names (27 H.264,
    36 H.265); 0 when there is none."""
    pmt_pid = None
    for offset in range(0, len(ts) - 187, 188):
        packet = ts[offset:offset + 188]
        pid = ((packet[1] & 0x1F) << 8) | packet[2]
        section = section_at(packet)
        if section is None:
            continue
        length = ((section[1] & 0x0F) << 8) | section[2]
        end = min(3 + length - 4, len(section))
        if pid == 0 and pmt_pid is None:
            for at in range(8, end - 3, 4):
                if (section[at] << 8) | section[at + 1]:
                    pmt_pid = ((section[at + 2] & 0x1F) << 8) | section[at + 3]
                    break
        elif pid == pmt_pid:
            at = 12 + (((section[10] & 0x0F) << 8) | section[11])
            while at + 5 <= end:
                if section[at] in (H264, H265):
                    return section[at]
                at += 5 + (((section[at + 3] & 0x0F) << 8) | section[at + 4])
            return 0
    return 0


class Player(threading.Thread):
    def __init__(self, options, authorization, stop):
        super().__init__(daemon=True)
        self.options = options
        self.authorization = authorization
        self.stop = stop
        self.context = ssl.create_default_context(cafile=options.cafile)
        self.connection = None
        self.playlists = 0
        self.playlist_errors = []
        self.segments = []
        self.epochs = 0

    def get(self, path):
        """Status and body; status 0 when the connection failed."""
        try:
            if self.connection is None:
                self.connection = http.client.HTTPSConnection(self.options.address, self.options.port,
                                                              context=self.context, timeout=10)
            self.connection.request("GET", path, headers={"Authorization": self.authorization})
            reply = self.connection.getresponse()
            return reply.status, reply.read()
        except (OSError, http.client.HTTPException):
            if self.connection is not None:
                self.connection.close()
            self.connection = None
            return 0, b""

    def run(self):
        playlist = self.options.path
        base = playlist[:playlist.rfind("/") + 1]
        # Players come at different moments, as they do.
        self.stop.wait(random.uniform(0, 2))
        last_sequence = None
        fetched = set()
        started = time.monotonic()
        while not self.stop.is_set():
            status, body = self.get(playlist)
            self.playlists += 1
            target = 2.0
            changed = False
            if status != 200:
                self.playlist_errors.append([round(time.monotonic() - started, 2), status])
            else:
                text = body.decode("utf-8", "replace")
                sequence = re.search(r"#EXT-X-MEDIA-SEQUENCE:(\d+)", text)
                duration = re.search(r"#EXT-X-TARGETDURATION:(\d+)", text)
                names = [line.strip() for line in text.splitlines() if line.strip() and not line.startswith("#")]
                if duration:
                    target = float(duration.group(1))
                if sequence:
                    value = int(sequence.group(1))
                    if last_sequence is not None and value < last_sequence:
                        self.epochs += 1
                        fetched = set()
                    last_sequence = value
                # A live player starts three segments from the end.
                wanted = names[-3:] if not fetched else [name for name in names if name not in fetched]
                for name in wanted:
                    if self.stop.is_set():
                        break
                    status, body = self.get(base + name)
                    fetched.add(name)
                    changed = True
                    self.segments.append([self.epochs, name, status, len(body), hashlib.sha256(body).hexdigest(),
                                          video_stream_type(body) if status == 200 else 0, round(time.time(), 2)])
            self.stop.wait(target if changed else target / 2)
        if self.connection is not None:
            self.connection.close()

    def report(self):
        return {"playlists": self.playlists, "playlist_errors": self.playlist_errors, "epochs": self.epochs,
                "segments": self.segments}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", required=True, help="the media playlist's path")
    parser.add_argument("--cafile", required=True, help="the certificate the edge's must chain to")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--players", type=int, default=16)
    options = parser.parse_args()
    with open(options.password_file, encoding="utf-8") as file:
        password = file.read().strip()
    authorization = "Basic " + base64.b64encode(f"{options.user}:{password}".encode()).decode()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    players = [Player(options, authorization, stop) for _ in range(options.players)]
    for player in players:
        player.start()
    print("players started", flush=True)
    while not stop.is_set():
        stop.wait(0.2)
    for player in players:
        player.join(15)
    print(json.dumps({"players": [player.report() for player in players]}), flush=True)


if __name__ == "__main__":
    main()
