#pragma once
// The host's reader of one recording behind an HLS playback stream
// ("RemoteFile").

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/SdpMaker.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Ostrel::Flumen {

// One slice (segment) of a recording: its duration first; the rest is the
// host's.
struct SliceRecord {
    uint32_t durationMs = 0;
    uint32_t hostValue = 0;
};
static_assert(sizeof(SliceRecord) == 8);

// The recording's slice list in play order and the time text of its start.
struct SliceInfo {
    std::vector<SliceRecord> slices;
    std::string startTime;
};

class FLUMEN_API IRemoteFile : public Component::IUnknown {
public:
    // (media number, private frame); an invalid frame reports the end of the
    // recording or a failure.
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
    // (success, SDP text).
    using SdpProc = Fundus::TFunction2<void, bool, const char*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "RemoteFile"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The reader of the recording a URL names (e.g. "/vod/rec1"), or null.
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~IRemoteFile() override;
    // Frames go to proc on the host's thread from now on; false: refused.
    virtual bool start(const FrameProc& proc) = 0;
    // Returns once proc is no longer running.
    virtual void stop(const FrameProc& proc) = 0;
    virtual void pause() = 0;
    virtual bool setSpeed(float speed) = 0;
    virtual bool isPlayOver() = 0;
    // The first frame after seekByIndex(i) belongs to slice i, and the key
    // frame that starts each slice carries slice mark 1.
    virtual void getSliceInfo(std::vector<SliceRecord>& slices, std::string& startTime, int reserved) = 0;
    // True when the host will call proc with the SDP; false: the source
    // builds it from the first frames.
    virtual bool init(const SdpProc& proc) = 0;
    virtual bool restart() = 0;
    virtual void seekByIndex(unsigned int index) = 0;
    virtual void resume() = 0;
    virtual bool keepOpen(int reserved, void* reservedPointer) = 0;
    virtual void getAudioEncodeInfo(AudioEncodeInfo& info) = 0;
    virtual void getExtConfig(Json::Value& config) = 0;
    virtual bool getErrorInfo(std::string& text) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
