#pragma once
// The host's media behind RTMP plays: a live channel ("Flumen.IRtmpLiveStream")
// and a recording ("Flumen.IRtmpVodStream"), each made from the play's
// stream name. Implemented by the host.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"
#include "Fundus/Time.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_API IRtmpLiveStream : public Component::IUnknown {
public:
    // (track number, private frame), on the host's thread.
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
    // (success, SDP text).
    using SdpProc = Fundus::TFunction2<void, bool, const char*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The stream a name such as "live/1" names, or null.
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~IRtmpLiveStream() override;
    virtual bool start(const FrameProc& proc);
    // Returns once proc is no longer running.
    virtual bool stop(const FrameProc& proc);
    virtual bool setIFrame();
    // True: the host delivers the SDP through proc; false: the source builds it.
    virtual bool setSdpProc(const SdpProc& proc);
    // The host may set the audio-ready flag (e.g. a channel without audio).
    virtual void checkAudioInfo(uint8_t* audioReady);
    FUNDUS_RESERVED_SLOTS(8)
};

class FLUMEN_API IRtmpVodStream : public Component::IUnknown {
public:
    using FrameProc = IRtmpLiveStream::FrameProc;
    using SdpProc = IRtmpLiveStream::SdpProc;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~IRtmpVodStream() override;
    virtual bool start(const FrameProc& proc);
    virtual bool stop(const FrameProc& proc);
    virtual bool restart();
    virtual bool pause();
    virtual bool resume();
    virtual bool setSpeed(float speed);
    virtual bool getTime(Fundus::CTime& time);
    virtual bool seekByTime(const Fundus::CTime& time);
    virtual bool getFileRange(Fundus::CTime& begin, Fundus::CTime& end);
    // True once the recording has been delivered to its end.
    virtual bool isPlayCompleted();
    virtual bool setSdpProc(const SdpProc& proc);
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
