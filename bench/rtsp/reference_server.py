#!/usr/bin/python3
"""Reference RTSP server for the fan-out benchmark: Debian's gst-rtsp-server
serving one H.264 stream to every client from one shared pipeline.

    reference_server.py feed FILE UDP_PORT     the file, looped, as live RTP
                                               to 127.0.0.1:UDP_PORT
    reference_server.py live UDP_PORT PORT     serves that live RTP stream
    reference_server.py file FILE PORT         serves the file itself

"live" is how a camera's stream is served (the pipeline starts at a live
source, so it is not seekable): players that join send PLAY with
"Range: npt=0.000-" as ffmpeg and VLC do, and the server adds them to the
running stream. With "file" the shared media is seekable, so every such
PLAY seeks the stream of all clients; with some 60 TCP clients playing,
that seek deadlocks in gst-rtsp-server 1.22 (the PLAY thread waits to
block the stream while the streaming thread waits for the media lock),
and the file's end stops the stream.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

RTP_CAPS = "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96"


def feed(path, udp_port):
    """Plays the file in real time as RTP over UDP, looping without a gap."""
    pipeline = Gst.parse_launch(
        "filesrc location=%s ! qtdemux ! h264parse config-interval=-1 ! rtph264pay pt=96 mtu=1400 "
        "! udpsink host=127.0.0.1 port=%s sync=true" % (path, udp_port))
    loop = GLib.MainLoop()

    def seek(flags):
        pipeline.seek_simple(Gst.Format.TIME, flags | Gst.SeekFlags.SEGMENT, 0)

    def on_message(_bus, message):
        if message.type == Gst.MessageType.SEGMENT_DONE:
            seek(Gst.SeekFlags.NONE)  # running time goes on: no jump in the time stamps
        elif message.type == Gst.MessageType.ERROR:
            print(message.parse_error(), file=sys.stderr, flush=True)
            loop.quit()

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    pipeline.set_state(Gst.State.PAUSED)
    pipeline.get_state(Gst.CLOCK_TIME_NONE)
    seek(Gst.SeekFlags.FLUSH)
    pipeline.set_state(Gst.State.PLAYING)
    print("feeding", flush=True)
    loop.run()


def serve(launch, port):
    server = GstRtspServer.RTSPServer()
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    server.get_mount_points().add_factory("/bench", factory)
    server.attach(None)
    print("ready", flush=True)
    GLib.MainLoop().run()


def main():
    Gst.init(None)
    mode = sys.argv[1]
    if mode == "feed":
        feed(sys.argv[2], sys.argv[3])
    elif mode == "live":
        serve("( udpsrc port=%s buffer-size=4194304 caps=\"%s\" ! rtph264depay "
              "! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 )" % (sys.argv[2], RTP_CAPS),
              sys.argv[3])
    elif mode == "file":
        serve("( filesrc location=%s ! qtdemux ! h264parse config-interval=-1 ! rtph264pay name=pay0 pt=96 )"
              % sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
