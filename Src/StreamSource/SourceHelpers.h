#pragma once

// Steps the playback and remote sources take alike: checking and typing
// the host's private frames, reporting events, the error text, the audio
// tracks of a written SDP, the host's time queries and the stream modifier.
#include "Corsa/MediaFrame.h"
#include "Corsa/StreamSourceProcs.h"
#include "Flumen/Export.h"
#include "Fundus/Time.h"
#include "StreamSource/StreamModifierHelper.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Corsa {
class CSdpParser;
}
namespace Stream {
class IStreamSource;
}

namespace Ostrel::Flumen {

// Host readers may hand over bare private frames without the packet record
// that names the frame type; the type is then the one the private header
// gives (bytes 4 and 5). Frames that carry a type keep it.
FLUMEN_INTERNAL void takeTypeFromPrivateHeader(Corsa::CMediaFrame& frame);

// The private header check and the header's length against the frame's:
// false (logged, frame error 1 or 2 in errCode) when the frame must drop;
// a frame that passes has its type (takeTypeFromPrivateHeader).
FLUMEN_INTERNAL bool acceptPrivateFrame(const void* self, Corsa::CMediaFrame& frame, std::atomic<int32_t>& errCode,
                                        uint32_t& declared);

// One event with its record: the text (cut to 5119 characters) and the flag.
FLUMEN_INTERNAL void reportSourceEvent(const Corsa::SourceEventProc& proc, int event, const std::string& text,
                                       int flag = 0);

// The error information a session reads: the source's own texts, the
// probe's counters and the frame error's name.
FLUMEN_INTERNAL std::string sourceErrinfo(const std::string& errInfo, int videoInitCount, int audioInitCount,
                                          int frameErrCode);

// Track ids of the first two audio media of an SDP (8 for none or an id
// outside the media table); a third audio medium is logged and left out.
FLUMEN_INTERNAL void audioTrackIndexes(const void* self, Corsa::CSdpParser& parser, int32_t out[2]);

// The host reader's reading time: UTC seconds or calendar time. 0, or -1
// (logged) when the reader could not tell; time is then unchanged.
FLUMEN_INTERNAL int readHostTime(const void* self, Stream::IStreamSource& host, bool utc, Fundus::CTime& time);

// Moves the host reader to a time given as UTC seconds: 0, or -1 (logged).
FLUMEN_INTERNAL int seekHostByUtc(const void* self, Stream::IStreamSource& host, const Fundus::CTime& time);

// The modifier a content text asks for, made and configured with proc:
// 0 (out empty when none is asked for), -1 (logged) when it cannot be made.
FLUMEN_INTERNAL int makeSourceModifier(const void* self, const std::string& content, IStreamModifier::EventProc proc,
                                       StreamModifierPtr& out);
// The same for a live source, whose modifier is also registered under the
// source id for the receivers that decode its frames.
FLUMEN_INTERNAL int makeLiveSourceModifier(const void* self, const std::string& sourceId,
                                           IStreamModifier::EventProc proc, StreamModifierPtr& out);

// A source's getSSRC: the modifier's SSRC list, or none (count 0).
FLUMEN_INTERNAL int modifierSsrc(const StreamModifierPtr& modifier, uint32_t* ssrc, int& count);

// The channel value of a described audio track: the host's number of audio
// inputs, 1 when it gives none.
FLUMEN_INTERNAL uint32_t hostAudioInputValue();

// Enable counts never go below zero.
FLUMEN_INTERNAL void decrementAboveZero(std::atomic<int64_t>& count);
FLUMEN_INTERNAL void decrementAboveZero(std::atomic<int32_t>& count);

} // namespace Ostrel::Flumen
