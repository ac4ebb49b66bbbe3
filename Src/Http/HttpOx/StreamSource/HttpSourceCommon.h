#pragma once
// What the private HTTP server's sources share: the encryption a content
// text asks for, event records, the private-frame checks and the audio
// sections of their SDPs.

#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"
#include "StreamSource/StreamModifierHelper.h"

#include <string>

namespace Corsa {
class CSdpParser;
}

namespace Ostrel::Flumen {

// One stream encryption a content text selects ("&encrypt=2", "encrypt=3",
// "encrypt=4", tried in that order as plain substrings).
struct HttpOxEncryptChoice {
    const char* key;
    const char* classId;
    int configId;  // the server configuration record
    int length;    // its size
    bool notified; // the record has a change notice
};
FLUMEN_INTERNAL const HttpOxEncryptChoice* httpOxEncryptChoice(const std::string& content);
// The modifier of choice, made for content and initialised with the current
// record; empty (logged) on failure.
FLUMEN_INTERNAL StreamModifierPtr makeHttpOxModifier(const HttpOxEncryptChoice& choice, const std::string& content,
                                                     const void* owner);

// A fresh event record: kind, text (cut to 5119 characters), 0, flag, 0, -1.
FLUMEN_INTERNAL Corsa::TransformatParameter httpOxEvent(int kind = 0, const std::string& text = std::string(),
                                                        int flag = 0);

// Results of checkHttpOxFrame (the frame-check error codes).
namespace HttpOxFrameCheck {
inline constexpr int ok = 0;
inline constexpr int badHeader = 1;
inline constexpr int badLength = 2;
} // namespace HttpOxFrameCheck
// The private header check and the length check; headerLength, when asked,
// gets the header's announced frame length.
FLUMEN_INTERNAL int checkHttpOxFrame(const Corsa::CMediaFrame& frame, uint32_t* announced = nullptr);
// The same, with a failure logged for owner.
FLUMEN_INTERNAL int checkHttpOxFrameLogged(const Corsa::CMediaFrame& frame, const void* owner);
// Byte 5 of the private header (13 marks ONVIF metadata); -1 when short.
FLUMEN_INTERNAL int httpOxHeaderSubType(const Corsa::CMediaFrame& frame);

// Payload type and name of an audio track (exact pair first, then the first
// row of its type); false when none or the rate is 0.
FLUMEN_INTERNAL bool httpOxAudioPayload(int encodeType, int sampleRate, int& payloadType, const char*& name);
// "audio" placeholder: format "0", "rtpmap" "0 disable/8000", then the direction.
FLUMEN_INTERNAL int addHttpOxAudioPlaceholder(Corsa::CSdpParser& sdp, int track, const char* direction);
// Tracks 1 and 2 from the audio record (entries by audio index), with AAC
// "fmtp"; each section ends with direction. -1 (logged) on a track whose
// encoding is unknown: the later section is then not written.
FLUMEN_INTERNAL int addHttpOxAudioSections(Corsa::CSdpParser& sdp, const AudioEncodeInfo& audio,
                                           const char* direction, const void* owner);

} // namespace Ostrel::Flumen
