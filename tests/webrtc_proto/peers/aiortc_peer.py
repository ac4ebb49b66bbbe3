#!/usr/bin/python3
"""Remote WebRTC peer for the transport tests, on loopback only.

stun HOST PORT USERNAME PASSWORD
    One binding request built by aioice; the answer must parse with aioice's
    STUN code keyed with PASSWORD (integrity and fingerprint). Prints
    {"mapped": [ip, port], "local": port}.
ice-dtls HOST PORT OUR_UFRAG OUR_PWD PEER_UFRAG PEER_PWD FINGERPRINT FP_FILE
    aioice checks against the ICE-lite server in the controlling role, then
    aiortc's DTLS client handshakes and exports the SRTP keying material.
    FINGERPRINT "-" stops after ICE. FP_FILE receives the SHA-256 fingerprint of aiortc's certificate before
    the first check. Prints {"ice": state, "dtls": state, "keying": hex}.
full OUR_UFRAG OUR_PWD PEER_UFRAG PEER_PWD OUR_CANDIDATE
    aioice in the controlling role against a full ICE agent: prints its own
    host candidate {"candidate": line} first, then checks and nominates.
    Prints {"ice": "completed" | "failed", "remote": [ip, port]}.
"""
import asyncio
import binascii
import json
import socket
import sys

import aioice.ice
from aioice import stun


def run_stun(host, port, username, password):
    request = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    request.attributes["USERNAME"] = username
    request.attributes["PRIORITY"] = 1853824767
    request.attributes["ICE-CONTROLLING"] = 1
    request.add_message_integrity(password.encode("utf8"))  # and FINGERPRINT
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(5)
    sock.bind(("127.0.0.1", 0))
    sock.sendto(bytes(request), (host, port))
    data, _ = sock.recvfrom(2048)
    response = stun.parse_message(data, integrity_key=password.encode("utf8"))
    assert response.transaction_id == request.transaction_id
    assert "FINGERPRINT" in response.attributes and "MESSAGE-INTEGRITY" in response.attributes
    print(json.dumps({"mapped": list(response.attributes["XOR-MAPPED-ADDRESS"]),
                      "local": sock.getsockname()[1],
                      "username": response.attributes.get("USERNAME")}), flush=True)


async def run_ice_dtls(host, port, our_ufrag, our_pwd, peer_ufrag, peer_pwd, fingerprint, fp_file):
    from aiortc import RTCCertificate, RTCDtlsTransport, RTCIceGatherer, RTCIceTransport
    from aiortc.rtcdtlstransport import RTCDtlsFingerprint, RTCDtlsParameters
    from aiortc.rtcicetransport import RTCIceCandidate, RTCIceParameters

    # aioice leaves loopback out of its host candidates: the test stays there.
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    certificate = RTCCertificate.generateCertificate()
    with open(fp_file, "w") as out:
        out.write(certificate.getFingerprints()[0].value)
    gatherer = RTCIceGatherer()
    gatherer._connection.local_username = peer_ufrag
    gatherer._connection.local_password = peer_pwd
    gatherer._connection.ice_controlling = True
    await gatherer.gather()
    ice = RTCIceTransport(gatherer)
    await ice.addRemoteCandidate(RTCIceCandidate(component=1, foundation="0", ip=host, port=port,
                                                 priority=2130706431, protocol="udp", type="host"))
    await ice.addRemoteCandidate(None)
    result = {}
    await asyncio.wait_for(ice.start(RTCIceParameters(usernameFragment=our_ufrag, password=our_pwd,
                                                      iceLite=True)), 15)
    result["ice"] = ice.state
    if ice.state == "completed" and fingerprint != "-":
        dtls = RTCDtlsTransport(ice, [certificate])
        dtls._set_role("client")
        params = RTCDtlsParameters(fingerprints=[RTCDtlsFingerprint(algorithm="sha-256", value=fingerprint)],
                                   role="server")
        await asyncio.wait_for(dtls.start(params), 15)
        result["dtls"] = dtls.state
        if dtls.state == "connected":
            material = dtls.ssl.export_keying_material(b"EXTRACTOR-dtls_srtp", 60)
            result["keying"] = binascii.hexlify(material).decode()
        await dtls.stop()
    await ice.stop()
    print(json.dumps(result), flush=True)


async def run_full(our_ufrag, our_pwd, peer_ufrag, peer_pwd, our_candidate):
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]
    conn = aioice.Connection(ice_controlling=True)
    conn.local_username = peer_ufrag
    conn.local_password = peer_pwd
    await conn.gather_candidates()
    print(json.dumps({"candidate": "candidate:" + conn.local_candidates[0].to_sdp()}), flush=True)
    conn.remote_username = our_ufrag
    conn.remote_password = our_pwd
    line = our_candidate[len("candidate:"):] if our_candidate.startswith("candidate:") else our_candidate
    await conn.add_remote_candidate(aioice.Candidate.from_sdp(line))
    await conn.add_remote_candidate(None)
    result = {}
    try:
        await asyncio.wait_for(conn.connect(), 20)
        result["ice"] = "completed"
        pair = conn._nominated.get(1)
        if pair is not None:
            result["remote"] = [pair.remote_candidate.host, pair.remote_candidate.port]
    except Exception as exc:  # ConnectionError or time-out
        result["ice"] = "failed"
        result["error"] = str(exc)
    await conn.close()
    print(json.dumps(result), flush=True)


def main():
    mode = sys.argv[1]
    if mode == "stun":
        run_stun(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif mode == "ice-dtls":
        asyncio.run(run_ice_dtls(sys.argv[2], int(sys.argv[3]), *sys.argv[4:10]))
    elif mode == "full":
        asyncio.run(run_full(*sys.argv[2:7]))
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
