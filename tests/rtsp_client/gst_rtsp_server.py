#!/usr/bin/python3
# A real RTSP server for the client tests: serves one media file (H.264 +
# AAC in MP4) at /test on 127.0.0.1, on a free port that it prints as the
# first line of its output (--address for another address). Optional Basic or
# Digest authentication, a short session time-out, UDP only (--udp-only), or
# the stream offered only as UDP multicast to one group (--multicast), or
# SRTP (--srtp: profile SAVP, each stream with a random key of its own,
# announced as a MIKEY message on its own media line).
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--timeout", type=int, default=0)
    parser.add_argument("--multicast", default="", help="the group to send to, e.g. 239.10.1.1")
    parser.add_argument("--udp-only", action="store_true")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--srtp", action="store_true")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service("0")

    factory = GstRtspServer.RTSPMediaFactory()
    launch = (
        '( filesrc location="%s" ! qtdemux name=d '
        "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
        "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )" % args.media
    )
    factory.set_launch(launch)
    if args.srtp:
        factory.set_profiles(GstRtsp.RTSPProfile.SAVP)
    if args.multicast:
        pool = GstRtspServer.RTSPAddressPool()
        if not pool.add_range(args.multicast, args.multicast, 46000, 46100, 1):
            print("address pool failed", file=sys.stderr)
            return 1
        factory.set_address_pool(pool)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST)
        factory.set_shared(True)
    else:
        factory.set_shared(False)
        if args.udp_only:
            factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        role = Gst.Structure.new_from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
        )
        factory.add_role_from_structure(role)

    if args.timeout > 0:
        def on_session(_client, session):
            session.set_timeout(args.timeout)

        def on_client(_server, client):
            client.connect("new-session", on_session)

        server.connect("client-connected", on_client)

    server.get_mount_points().add_factory("/test", factory)
    if server.attach(None) == 0:
        print("attach failed", file=sys.stderr)
        return 1
    print(server.get_bound_port(), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
