#pragma once

#include <media/MediaTypes.h>

#include <Corsa/MediaFrame.h>
#include <Memory/Packet.h>

#include <string>
#include <vector>

namespace TestSupport {

// 2026-01-01 00:00:00 UTC: the wall-clock time of a clip's first frame.
constexpr uint64_t defaultUtcStart = 1767225600;

// Private frames of a media file, as the sample host's encoders deliver
// them: one per video picture or audio block (blocks the container marks
// for dropping, such as AAC priming, are left out), sequence numbers from 0, the
// frame clock taken from the file's time stamps (ms from its start), UTC from
// `utcStart` on. Frame info of the file in `info` when given.
// False with `error` when the file cannot be read.
bool readPrivateFrames(const std::string& path, std::vector<Memory::CPacket>& frames, std::string& error,
                       size_t maxFrames = SIZE_MAX, Host::MediaInfo* info = nullptr, uint64_t utcStart = defaultUtcStart);

// Writes private frames back into a file that ffprobe and ffmpeg read: a raw
// stream by extension (.h264, .h265, .aac, .alaw, .ulaw) or a container
// (.mp4, .ts, .mkv ...). Frames that are not private frames, or of the other
// kind for a raw stream, are left out; the track parameters come from the
// frames themselves. False with `error` when a frame cannot be parsed or
// the file cannot be written.
bool writePrivateFrames(const std::vector<Memory::CPacket>& frames, const std::string& path, std::string& error);

// The same frames as the library receives them from a host: media frames
// over the private frames (no copy), stamped with type ('I', 'P', 'A'),
// pts (kind 0, ms from the clip's start), UTC (from defaultUtcStart) and sequence.
bool readMediaFrames(const std::string& path, std::vector<Corsa::CMediaFrame>& frames, std::string& error,
                     size_t maxFrames = SIZE_MAX, Host::MediaInfo* info = nullptr);
bool writeMediaFrames(const std::vector<Corsa::CMediaFrame>& frames, const std::string& path, std::string& error);

} // namespace TestSupport
