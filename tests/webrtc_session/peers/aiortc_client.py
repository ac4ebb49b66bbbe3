#!/usr/bin/python3
"""A WebRTC viewer (and talker) against flumen-host's signalling server.

aiortc_client.py MODE HOST PORT STREAMURL USER PASSWORD SECONDS [WAV]
  MODE play     offers recvonly video and audio, counts decoded frames
  MODE talk     offers recvonly video and sendrecv audio playing WAV
  MODE passive  asks the server for its offer and answers it
  MODE passive-refuse-fingerprint | passive-refuse-ice  answers without the
                fingerprint, or without ice-ufrag/ice-pwd; reports
                "answerStatus" and "reason"
  MODE passive-wrong-fingerprint  answers with the fingerprint of another
                certificate ("dtlsState" tells the rest)
  MODE passive-talk-inactive  asks for a video talk, answers with WAV on the
                audio but tells the server the audio is inactive
  MODE passive-second-answer  answers, then on the same connection answers
                again with another certificate's fingerprint ("secondStatus",
                "secondReason"), and plays
  MODE forge    plays, sending forged plaintext DTLS records from its own ICE
                socket while its handshake runs: after its ClientHello and
                before each later flight ("forged" counts them, "dtlsState"
                tells the rest)
  MODE vanish   plays, then exits without closing anything (a peer gone silent)
  MODE junk     plays, sends 400 DTLS-looking junk datagrams from its own ICE
                socket half way through, then closes with a DTLS close-notify
                ("videoBeforeJunk", "dtlsState" and "iceUser" tell the rest)
  MODE datachannel  plays with a data channel offered beside video and audio
  MODE lossy    plays, dropping the first arrival of 1 video packet in 20 before
                SRTP ("dropped", "recovered" by a resend, "nacks" sent)
  MODE refuse-fingerprint | refuse-ice | refuse-pt  offers its own SDP without
                the fingerprint, without ice-ufrag/ice-pwd, or with payload
                type 200 on video; reports the status and "reason"
Prints one JSON line: {"video": n, "audio": n, "audioCodec": name, ...}.
Logs in with Digest (or Basic) when the server asks; USER "-" sends none.
A full-ICE server (its SDP without "a=ice-lite") gets our candidates in
candidate POSTs, one after the other, and each reply's candidates are added
(the server's count lands in "serverCandidates", their types in
"serverCandidateTypes").
"""
import asyncio
import base64
import hashlib
import http.client
import json
import os
import random
import re
import sys
import time

import aioice.ice
import logging
if os.environ.get("AIORTC_DEBUG"): logging.basicConfig(level=logging.DEBUG)

# aioice leaves loopback out of its host candidates: the test stays there.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402
from aiortc.contrib.media import MediaPlayer  # noqa: E402


def digest_header(challenge, user, password, method, uri):
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', challenge))
    realm, nonce = fields.get("realm", ""), fields.get("nonce", "")
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
    ha2 = hashlib.md5(f"{method}:{uri}".encode()).hexdigest()
    if "qop" in fields:
        nc, cnonce = "00000001", os.urandom(8).hex()
        response = hashlib.md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{ha2}".encode()).hexdigest()
        return (f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", '
                f'response="{response}", qop=auth, nc={nc}, cnonce="{cnonce}"')
    response = hashlib.md5(f"{ha1}:{nonce}:{ha2}".encode()).hexdigest()
    return f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", response="{response}"'


class Signalling:
    def __init__(self, host, port, user, password):
        self.conn = http.client.HTTPConnection(host, port, timeout=10)
        self.user, self.password = user, password

    def post(self, path, body, login=True):
        data = json.dumps(body)
        headers = {"Content-Type": "application/json"}
        self.conn.request("POST", path, data, headers)
        r = self.conn.getresponse()
        text = r.read()
        if r.status == 401 and login and self.user != "-":
            challenge = r.getheader("WWW-Authenticate", "")
            if challenge.lower().startswith("digest"):
                headers["Authorization"] = digest_header(challenge, self.user, self.password, "POST", path)
            else:
                token = base64.b64encode(f"{self.user}:{self.password}".encode()).decode()
                headers["Authorization"] = "Basic " + token
            self.conn.request("POST", path, data, headers)
            r = self.conn.getresponse()
            text = r.read()
        return r.status, json.loads(text) if text else {}


async def count(track, result, key, deadline):
    while time.monotonic() < deadline:
        try:
            await asyncio.wait_for(track.recv(), timeout=max(0.1, deadline - time.monotonic()))
        except Exception as e:
            result.setdefault("errors", []).append(f"{key}: {type(e).__name__} {e}")
            break
        result[key] += 1


def junk_datagram(rnd):
    """One to three records with DTLS content types (20..23), right and wrong
    versions, epochs 0, 1 (the live one) and far ones, lengths that fit, run
    past the end or stop short, and random bodies."""
    out = b""
    for _ in range(rnd.randint(1, 3)):
        body = rnd.randbytes(rnd.randrange(120))
        length = rnd.choice([len(body), len(body), len(body) + rnd.randint(1, 2000), len(body) // 2, 0])
        version = rnd.choice([b"\xfe\xfd", b"\xfe\xff", b"\x03\x03", rnd.randbytes(2)])
        epoch = rnd.choice([0, 1, 1, 2, 0xFFFF])
        out += (bytes([rnd.randint(20, 23)]) + version + epoch.to_bytes(2, "big") + rnd.randbytes(6) +
                (length & 0xFFFF).to_bytes(2, "big") + body)
    return out


def record(content_type, body, sequence=0x77):
    """One plaintext (epoch 0) DTLS 1.2 record."""
    return (bytes([content_type]) + b"\xfe\xfd" + b"\x00\x00" + sequence.to_bytes(6, "big") +
            len(body).to_bytes(2, "big") + body)


def handshake(msg_type, sequence, body, claimed=None):
    """One handshake message in one fragment; claimed: another message length."""
    n = len(body)
    return (bytes([msg_type]) + (n if claimed is None else claimed).to_bytes(3, "big") +
            sequence.to_bytes(2, "big") + b"\x00\x00\x00" + n.to_bytes(3, "big") + body)


def other_hello(hello, sequence):
    """The client's own ClientHello record with another random, at sequence."""
    out = bytearray(hello)
    if len(out) >= 13 + 12 + 34:
        out[13 + 4:13 + 6] = sequence.to_bytes(2, "big")
        for i in range(13 + 12 + 2, 13 + 12 + 34):
            out[i] ^= 0x5A
    return bytes(out)


def forgeries(hello):
    """What anyone could send from our address while the handshake runs: the
    records a DTLS server must not let end it."""
    made_up_hello = b"\xfe\xfd" + b"C" * 32 + b"\x00\x00\x00\x02\xc0\x2b\x01\x00"
    server_hello = b"\xfe\xfd" + b"S" * 32 + b"\x00\xc0\x2b\x00"
    return [
        record(21, b"\x02\x28"),                      # fatal handshake_failure
        record(21, b"\x01\x00"),                      # close_notify
        record(23, b"GET / HTTP/1.1\r\n\r\n"),        # application data in the clear
        record(20, b"\x02"),                          # change_cipher_spec of another value
        record(22, handshake(2, 1, server_hello)),
        record(22, handshake(3, 0, b"\xfe\xfd\x04zzzz")),
        record(22, handshake(14, 1, b"")),
        record(22, handshake(20, 4, b"f" * 12)),      # Finished in the clear
        record(22, handshake(1, 1, made_up_hello)),
        other_hello(hello, 0),
        other_hello(hello, 1),
        record(22, handshake(11, 1, b"c" * 8, claimed=4)),  # a fragment past its message
        record(22, b"\x0b" * 7),                      # a handshake header cut short
    ]


def forge_in_handshake(result):
    """Sends the forgeries from the ICE socket beside the DTLS client's own
    datagrams until its handshake is done."""
    from aiortc.rtcdtlstransport import RTCDtlsTransport
    from OpenSSL import SSL
    result["forged"] = 0
    hello = [b""]

    async def write_ssl(self):
        try:
            data = self.ssl.bio_read(1500)
        except SSL.Error:
            data = b""
        if not data:
            return
        forging = not self.encrypted
        if forging and hello[0]:
            for f in forgeries(hello[0]):
                await self.transport._send(f)
                result["forged"] += 1
        await self.transport._send(data)
        if forging and not hello[0]:
            hello[0] = data[:13 + int.from_bytes(data[11:13], "big")]
            for f in forgeries(hello[0]):
                await self.transport._send(f)
                result["forged"] += 1

    RTCDtlsTransport._write_ssl = write_ssl


def ufrag(sdp):
    m = re.search(r"a=ice-ufrag:(\S+)", sdp)
    return m.group(1) if m else ""


def our_candidates(sdp):
    """(mid, m-line index, line) of each candidate of the first m-section (the
    BUNDLE transport)."""
    out, index, mid = [], -1, None
    for line in sdp.splitlines():
        if line.startswith("m="):
            index += 1
        elif line.startswith("a=mid:") and index == 0:
            mid = line[len("a=mid:"):]
        elif line.startswith("a=candidate:") and index == 0:
            out.append(line[len("a="):])
    return [(mid, 0, line) for line in out]


async def trickle(pc, sig, session_id, local_sdp, result):
    result["serverCandidates"] = 0
    result["serverCandidateTypes"] = []
    for mid, index, line in our_candidates(local_sdp):
        status, reply = sig.post("/webrtc/play/", {"sessionid": session_id, "candidate": line, "sdpMid": mid,
                                                   "sdpMLineIndex": index, "mediatype": ""}, login=False)
        result.setdefault("candidateStatus", []).append(status)
        listed = reply.get("candidate", {})
        for n in range(1, reply.get("candidatesize", 0) + 1):
            text = listed.get("candidate%d" % n, "")
            candidate = candidate_from_sdp(text.split(":", 1)[1])
            candidate.sdpMid = reply.get("sdpMid") or mid
            candidate.sdpMLineIndex = reply.get("sdpMLineIndex", 0)
            await pc.addIceCandidate(candidate)
            result["serverCandidates"] += 1
            result["serverCandidateTypes"].append(candidate.type)


def lose_video(result, video_pt):
    """Drops the first arrival of every 20th video RTP packet before SRTP, as a
    lossy path would: the receiver never sees it, so a resend is new to it."""
    from aiortc.rtcrtpreceiver import RTCRtpReceiver
    seen, dropped = set(), set()
    result.update({"dropped": 0, "recovered": 0, "nacks": 0})
    original_recv = aioice.ice.Connection.recv

    async def recv(self):
        while True:
            data = await original_recv(self)
            if len(data) >= 12 and 128 <= data[0] < 192 and not 192 <= data[1] <= 223 \
                    and (data[1] & 0x7F) == video_pt[0]:
                seq = int.from_bytes(data[2:4], "big")
                if seq not in seen:
                    seen.add(seq)
                    if len(seen) % 20 == 0:
                        dropped.add(seq)
                        result["dropped"] += 1
                        continue
                elif seq in dropped:
                    dropped.discard(seq)
                    result["recovered"] += 1
            return data

    aioice.ice.Connection.recv = recv
    original_nack = RTCRtpReceiver._send_rtcp_nack

    async def nack(self, media_ssrc, lost):
        result["nacks"] += 1
        await original_nack(self, media_ssrc, lost)

    RTCRtpReceiver._send_rtcp_nack = nack


def spoil(mode, sdp):
    """The SDP spoilt as the mode (refuse-*, wrong-fingerprint, talk-inactive) names."""
    lines = sdp.split("\r\n")
    if mode == "refuse-fingerprint":
        lines = [x for x in lines if not x.startswith("a=fingerprint:")]
    elif mode == "refuse-ice":
        lines = [x for x in lines if not x.startswith(("a=ice-ufrag:", "a=ice-pwd:"))]
    elif mode == "refuse-pt":
        lines = [re.sub(r"^(m=video \S+ \S+) \d+", r"\1 200", x) for x in lines]
    elif mode == "wrong-fingerprint":
        # Another certificate's: the first hex digit changed.
        lines = [re.sub(r"^(a=fingerprint:\S+ )(.)", lambda m: m.group(1) + ("B" if m.group(2) == "A" else "A"), x)
                 for x in lines]
    elif mode == "talk-inactive":
        kind = None
        for i, x in enumerate(lines):
            if x.startswith("m="):
                kind = x[2:].split(" ")[0]
            elif kind == "audio" and x in ("a=sendrecv", "a=sendonly", "a=recvonly"):
                lines[i] = "a=inactive"
    return "\r\n".join(lines)


async def main(mode, host, port, streamurl, user, password, seconds, wav):
    pc = RTCPeerConnection()
    result = {"video": 0, "audio": 0}
    video_pt = [-1]
    if mode == "lossy":
        lose_video(result, video_pt)
    if mode == "forge":
        forge_in_handshake(result)
    tasks = []
    deadline = [0.0]

    @pc.on("track")
    def on_track(track):
        tasks.append(asyncio.ensure_future(count(track, result, track.kind, deadline[0])))

    sig = Signalling(host, port, user, password)
    deadline[0] = time.monotonic() + seconds + 2
    if mode.startswith("passive"):
        mediatype = "videotalk" if mode == "passive-talk-inactive" else "video"
        status, reply = sig.post("/webrtc/play/passive", {"streamurl": streamurl, "mediatype": mediatype})
        result["offerStatus"] = status
        if status != 200:
            print(json.dumps(result), flush=True)
            return
        await pc.setRemoteDescription(RTCSessionDescription(reply["sdp"], "offer"))
        if mode == "passive-talk-inactive":
            pc.addTrack(MediaPlayer(wav).audio)
        await pc.setLocalDescription(await pc.createAnswer())
        answer = spoil(mode[len("passive-"):], pc.localDescription.sdp)
        status, body = sig.post("/webrtc/play/passive", {"sessionid": reply["sessionid"], "sdp": answer},
                                login=False)
        result["answerStatus"] = status
        result["reason"] = body.get("reason", "")
        if status != 200:
            print(json.dumps(result), flush=True)
            await pc.close()
            return
        if mode == "passive-second-answer":
            status, body = sig.post("/webrtc/play/passive", {"sessionid": reply["sessionid"],
                                                             "sdp": spoil("wrong-fingerprint", answer)}, login=False)
            result["secondStatus"] = status
            result["secondReason"] = body.get("reason", "")
        remote = reply["sdp"]
    else:
        pc.addTransceiver("video", direction="recvonly")
        if mode == "talk":
            player = MediaPlayer(wav)
            pc.addTransceiver(player.audio, direction="sendrecv")
        else:
            pc.addTransceiver("audio", direction="recvonly")
        if mode == "datachannel":
            channel = pc.createDataChannel("chat")
            result["dataChannel"] = channel.readyState
        await pc.setLocalDescription(await pc.createOffer())
        path = "/webrtc/talk/" if mode == "talk" else "/webrtc/play/"  # the others (vanish, junk, ...) play
        offer = pc.localDescription.sdp
        if mode.startswith("refuse-"):
            offer = spoil(mode, offer)
        status, reply = sig.post(path, {"streamurl": streamurl, "sdp": offer})
        result["status"] = status
        result["reason"] = reply.get("reason", "")
        if status != 200 or "sdp" not in reply:
            print(json.dumps(result), flush=True)
            await pc.close()
            return
        remote = reply["sdp"]
        result["mlines"] = re.findall(r"^m=(\S+ \d+)", remote, re.M)
        m = re.search(r"^m=video \S+ \S+ (\d+)", remote, re.M)
        video_pt[0] = int(m.group(1)) if m else -1
        await pc.setRemoteDescription(RTCSessionDescription(remote, "answer"))
    if "a=ice-lite" not in remote:
        await trickle(pc, sig, reply["sessionid"], pc.localDescription.sdp, result)
    m = re.search(r"m=audio[^\n]*\n(?:(?!m=).*\n)*?a=rtpmap:\d+ ([A-Za-z0-9]+)/", remote + "\n")
    result["audioCodec"] = m.group(1) if m else ""
    m = re.search(r"m=video[^\n]*\n(?:(?!m=).*\n)*?a=rtpmap:\d+ ([A-Za-z0-9]+)/", remote + "\n")
    result["videoCodec"] = m.group(1) if m else ""
    m = re.search(r"m=audio[^\n]*\n(?:(?!m=).*\n)*?a=(sendrecv|sendonly|recvonly|inactive)", remote + "\n")
    result["audioDirection"] = m.group(1) if m else ""
    if mode in ("passive-wrong-fingerprint", "passive-second-answer", "forge"):
        await asyncio.sleep(seconds)
        result["dtlsState"] = pc.getTransceivers()[0].receiver.transport.state
    elif mode == "junk":
        # The junk goes in once the video flows.
        flowing = time.monotonic() + seconds
        while result["video"] == 0 and time.monotonic() < flowing:
            await asyncio.sleep(0.05)
        result["videoBeforeJunk"] = result["video"]
        dtls = pc.getTransceivers()[0].receiver.transport
        rnd = random.Random(20261230)
        for n in range(400):
            await dtls.transport._send(junk_datagram(rnd))
            if n % 20 == 19:
                await asyncio.sleep(0.01)
        await asyncio.sleep(seconds / 2)
        result["dtlsState"] = dtls.state
        result["iceUser"] = ufrag(remote) + ":" + ufrag(pc.localDescription.sdp)
    else:
        await asyncio.sleep(seconds)
    result["ice"] = pc.iceConnectionState
    if mode == "datachannel":
        result["dataChannel"] = channel.readyState
    if mode == "vanish":
        print(json.dumps(result), flush=True)
        os._exit(0)
    stats = await pc.getStats()
    for s in stats.values():
        if s.type == "inbound-rtp":
            result[s.kind + "Packets"] = s.packetsReceived
    for t in tasks:
        t.cancel()
    await pc.close()
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    a = sys.argv[1:]
    asyncio.run(asyncio.wait_for(
        main(a[0], a[1], int(a[2]), a[3], a[4], a[5], float(a[6]), a[7] if len(a) > 7 else None),
        timeout=float(a[6]) + 25))
