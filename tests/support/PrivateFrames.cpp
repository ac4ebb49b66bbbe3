/*
 * Turns media files into private frames and back, with media frames as a second layer on top.
 * Reading pulls elementary frames from a reader and packs each into a packet; writing parses the
 * packets and hands elementary frames to a file writer. The media frame functions go through the
 * packet functions and add or drop only the wrapper around each packet. Failures come back as
 * false with a text in the caller's error string.
 */
#include "support/PrivateFrames.h"

#include <media/MediaFileWriter.h>
#include <media/MediaReader.h>
#include <media/PrivateFrameMaker.h>
#include <media/PrivateFrameParser.h>

#include <algorithm>

namespace TestSupport {

bool readPrivateFrames(const std::string& path, std::vector<Memory::CPacket>& frames, std::string& error,
                       size_t maxFrames, Host::MediaInfo* info, uint64_t utcStart)
{
    frames.clear();
    Host::CMediaReader reader;
    if (reader.open(path) != 0) {
        error = reader.lastError();
        return false;
    }
    // Filled before any frame is read, so it is set even when a later frame fails.
    if (info)
        *info = reader.info();
    Host::CPrivateFrameMaker maker;
    maker.setVideoInfo(reader.info().video);
    maker.setAudioInfo(reader.info().audio);
    Host::ElementaryFrame frame;
    int rc;
    while (frames.size() < maxFrames && (rc = reader.readFrame(frame)) == 0) {
        if (frame.discard)
            continue; // priming has no time stamp of its own in a private stream
        // Clamped at 0, as a frame stamped before the file's start would wrap round in the
        // unsigned cast. With a start of 1000000 us, a pts of 3500000 gives 2500 ms and adds 2
        // whole seconds to utcStart.
        int64_t ms = std::max<int64_t>(0, (frame.ptsUs - reader.startTimeUs()) / 1000);
        Memory::CPacket packet = maker.makePacket(frame, static_cast<uint32_t>(frames.size()),
                                                  static_cast<uint64_t>(ms), utcStart + static_cast<uint64_t>(ms / 1000));
        if (!packet.valid()) {
            error = "cannot pack a frame of " + path;
            return false;
        }
        frames.push_back(packet);
    }
    // The size test comes first because rc is never assigned when maxFrames is 0. A positive rc
    // ends the loop without being an error.
    if (frames.size() < maxFrames && rc < 0) {
        error = reader.lastError();
        return false;
    }
    return true;
}

bool writePrivateFrames(const std::vector<Memory::CPacket>& frames, const std::string& path, std::string& error)
{
    Host::CPrivateFrameParser parser;
    Host::CMediaFileWriter writer;
    // The tracks are described by the first frame of each kind.
    Host::PrivateFrameView view;
    bool haveVideo = false, haveAudio = false;
    // A first pass only to find the track parameters, which the writer is given before it opens
    // the file.
    for (const Memory::CPacket& packet : frames) {
        if (parser.parse(packet.getBuffer(), packet.size(), view) != 0)
            continue;
        if (!haveVideo && Host::isVideoCodec(view.codec)) {
            writer.setVideoInfo(view.video);
            haveVideo = true;
        } else if (!haveAudio && Host::isAudioCodec(view.codec)) {
            writer.setAudioInfo(view.audio);
            haveAudio = true;
        }
    }
    if (writer.open(path) != 0) {
        error = writer.lastError();
        return false;
    }
    parser.reset();
    Host::ElementaryFrame frame;
    for (const Memory::CPacket& packet : frames) {
        if (parser.toElementary(packet.getBuffer(), packet.size(), frame) != 0) {
            error = "not a private frame: " + parser.error();
            return false;
        }
        if (writer.write(frame) != 0) {
            error = writer.lastError();
            return false;
        }
    }
    if (writer.close() != 0) {
        error = writer.lastError();
        return false;
    }
    return true;
}

bool readMediaFrames(const std::string& path, std::vector<Corsa::CMediaFrame>& frames, std::string& error,
                     size_t maxFrames, Host::MediaInfo* info)
{
    frames.clear();
    std::vector<Memory::CPacket> packets;
    if (!readPrivateFrames(path, packets, error, maxFrames, info))
        return false;
    Host::CPrivateFrameParser parser;
    for (const Memory::CPacket& packet : packets) {
        Host::ElementaryFrame frame;
        Host::PrivateFrameView view;
        if (parser.parse(packet.getBuffer(), packet.size(), view) != 0 ||
            parser.toElementary(packet.getBuffer(), packet.size(), frame) != 0) {
            error = parser.error();
            return false;
        }
        // The stamps are taken from the parsed packet, not from the file again. UTC keeps the
        // fraction here: 2500000 us gives defaultUtcStart + 2.5.
        Corsa::CMediaFrame media(packet);
        media.setType(frame.isVideo() ? (frame.key ? 'I' : 'P') : 'A');
        media.setPts(static_cast<uint64_t>(frame.ptsUs / 1000), 0);
        media.setUtc(static_cast<double>(defaultUtcStart) + static_cast<double>(frame.ptsUs) / 1e6);
        media.setSequence(static_cast<int32_t>(view.sequence));
        frames.push_back(media);
    }
    return true;
}

bool writeMediaFrames(const std::vector<Corsa::CMediaFrame>& frames, const std::string& path, std::string& error)
{
    std::vector<Memory::CPacket> packets;
    // Only the packets are passed on; changes to a media frame's own type, pts or UTC stamps are
    // not consulted.
    for (const Corsa::CMediaFrame& frame : frames)
        packets.push_back(frame.getPacket());
    return writePrivateFrames(packets, path, error);
}

} // namespace TestSupport
