#pragma once
// Receiver-side choice of the level of a multi-level stream: the component
// "Flumen::IStreamAdaptor" (class id "Local.MultiRateAdaptor"), fed with
// every delivered frame and the player's feedback, asks its observers to
// switch level when the network or the playback calls for it.

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <cstddef>
#include <cstdint>

namespace Ostrel::Flumen {

// One level: one encoding of the source (72 bytes, the array stride).
struct StreamLevelInfo {
    uint32_t level = 0;   // identifier used by onSwitchLevelEvent / getLevelInfo
    uint32_t bitrate = 0; // kbps
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t reserved0 = 0;
    bool isMax = false; // highest level to switch up to
    bool isMin = false; // lowest level to switch down to
    uint8_t reserved[50] = {};
};
static_assert(sizeof(StreamLevelInfo) == 72);

struct StreamAdaptorConfig {
    bool adaptEnable = false;
    const StreamLevelInfo* levels = nullptr;
    int32_t levelCount = 0;
    uint8_t reserved[52] = {};
};
static_assert(sizeof(StreamAdaptorConfig) == 72);

// The player's feedback for one frame (96 bytes).
struct StreamFeedbackInfo {
    int32_t bufferTime = -1; // ms buffered at the player; 0 or less unknown
    double frameRate = 0.0;
    uint8_t reserved[80] = {};
};
static_assert(sizeof(StreamFeedbackInfo) == 96);

class FLUMEN_API IStreamAdaptorEventObserver {
public:
    virtual ~IStreamAdaptorEventObserver();
    // Switch the stream to the level with this identifier.
    virtual void onSwitchLevelEvent(int level) = 0;
};

// Defaults answer -1 (attach false) and set no last error.
class FLUMEN_API IStreamAdaptor : public Component::IUnknown {
public:
    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };
    static constexpr const char* classId = "Local.MultiRateAdaptor";

    ~IStreamAdaptor() override;
    virtual int init(const StreamAdaptorConfig& config);
    virtual int start();
    virtual int stop();
    // 0 taken (or not video), -1 idle or stopped.
    virtual int input(int mediaIndex, Corsa::CMediaFrame& frame, const StreamFeedbackInfo& feedback);
    virtual int enable(bool on);
    virtual bool attach(IStreamAdaptorEventObserver* observer);
    virtual void detach(IStreamAdaptorEventObserver* observer);
    virtual int getLevelInfo(int level, StreamLevelInfo* out);
};

} // namespace Ostrel::Flumen

// Registers "Flumen::StreamController" and "Flumen::IStreamAdaptor".
FLUMEN_API void initFlumenAdaptiveStreamComponent();
// Registers "Flumen::StreamController" only.
FLUMEN_API void initFeedbackStreamControllerComponent();
