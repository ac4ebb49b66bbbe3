#pragma once
// The host's media behind a WebRTC session ("Flumen::RtcStream"): the SDP or
// the encodings of the stream a URL names, its private frames, key-frame
// requests, and the talk audio a browser sends back.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// Audio encoding of a stream (80 bytes; the layout is shared with the host).
struct RtcAudioEncode {
    uint32_t encodeType = 0; // private audio encoding (7 / 14 PCMA, 10 PCMU, ...)
    uint32_t sampleRate = 0; // Hz
    uint32_t reserved0 = 0;
    uint32_t word12 = 6;
    uint8_t reserved[64] = {};
};
static_assert(sizeof(RtcAudioEncode) == 80);
static_assert(offsetof(RtcAudioEncode, word12) == 12);

// Video encoding of a stream (88 bytes).
struct RtcVideoEncode {
    uint8_t reserved0[12] = {};
    uint32_t encodeType = 0; // 2 or 8 H.264, 12 H.265
    uint8_t reserved1[5] = {};
    uint8_t flag = 0;        // byte 21, handed on in SDP events
    uint8_t reserved2[2] = {};
    uint32_t word24 = 6;
    uint8_t reserved3[60] = {};
};
static_assert(sizeof(RtcVideoEncode) == 88);
static_assert(offsetof(RtcVideoEncode, encodeType) == 12);
static_assert(offsetof(RtcVideoEncode, flag) == 21);
static_assert(offsetof(RtcVideoEncode, word24) == 24);

namespace RtcStreamEvent {
inline constexpr int streamEnd = 1; // the host's stream has gone
} // namespace RtcStreamEvent

class FLUMEN_API IRtcStream : public Component::IUnknown {
public:
    // (unused, private frame), on the host's thread.
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
    // (success, SDP text).
    using SdpProc = Fundus::TFunction2<void, bool, const char*>;
    using EventProc = Fundus::TFunction1<void, int>; // RtcStreamEvent

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The stream a URL names, or null.
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~IRtcStream() override;
    // True when frames will go to proc from now on.
    virtual bool start(const FrameProc& proc) = 0;
    // Returns once proc is no longer running.
    virtual bool stop(const FrameProc& proc) = 0;
    // True with at least one entry in each list.
    virtual bool getMediaEncode(std::vector<RtcAudioEncode>& audio, std::vector<RtcVideoEncode>& video) = 0;
    // True when the SDP will come through proc; false: the library writes
    // it from getMediaEncode.
    virtual bool setSdpProc(const SdpProc& proc) = 0;
    // Talk audio from the peer (a private frame).
    virtual bool putFrame(int mediaIndex, Corsa::CMediaFrame& frame, void* context) = 0;
    virtual bool registerEventProc(const EventProc& proc) = 0;
    virtual bool unregisterEventProc(const EventProc& proc) = 0;
    virtual bool setIFrame() = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
