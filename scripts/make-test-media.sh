#!/bin/sh
# Makes the media clips that the sample host serves by default and that the
# tests feed through the library. Everything comes from ffmpeg's synthetic
# sources, so nothing is downloaded or committed.
set -eu
out=${1:?usage: make-test-media.sh OUTPUT_DIR}
mkdir -p "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

video="testsrc2=size=640x360:rate=25"
audio="sine=frequency=440:sample_rate=48000"

# H.264 + AAC, one key frame a second: the default channel of the host.
ff -f lavfi -i "$video:duration=10" -f lavfi -i "$audio:duration=10" \
   -c:v libx264 -profile:v main -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p \
   -c:a aac -b:a 64k -ac 1 -shortest "$out/default.mp4"

# Short clips for the tests.
ff -f lavfi -i "$video:duration=4" -f lavfi -i "$audio:duration=4" \
   -c:v libx264 -profile:v main -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p \
   -c:a aac -b:a 64k -ac 1 -shortest "$out/h264_aac.mp4"
ff -f lavfi -i "$video:duration=4" -f lavfi -i "$audio:duration=4" \
   -c:v libx265 -preset ultrafast -x265-params keyint=25:min-keyint=25:bframes=0:log-level=error \
   -pix_fmt yuv420p -c:a aac -b:a 64k -ac 1 -shortest "$out/h265_aac.mp4"
# Another shape: a small baseline picture of another source, video only. Most
# of its units are 256 to 511 bytes, so their 4-byte lengths begin 00 00 01.
ff -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
   -c:v libx264 -profile:v baseline -preset veryfast -g 25 -pix_fmt yuv420p "$out/h264_baseline_qvga.mp4"
ff -i "$out/h264_aac.mp4" -c copy -f mpegts "$out/h264_aac.ts"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=4" -c:a pcm_alaw -f wav "$out/g711a.wav"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=4" -c:a pcm_mulaw -f wav "$out/g711u.wav"
# H.264 + G.711 A-law (8000 Hz), for the RTMP and WebRTC audio paths.
ff -f lavfi -i "$video:duration=4" -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=4" \
   -c:v libx264 -profile:v main -preset veryfast -g 25 -bf 0 -pix_fmt yuv420p \
   -c:a pcm_alaw -ac 1 -shortest "$out/h264_alaw.mkv"
