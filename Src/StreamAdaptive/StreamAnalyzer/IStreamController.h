#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Stream/MediaFrame.h"
#include "StreamAdaptive/StreamAnalyzer/AdaptationTypes.h"

namespace Ostrel::Flumen {

// "Flumen::StreamController" (class id "Local.FeedbackStreamController"):
// turns per-frame feedback into switch decisions for the multi-rate
// adaptor. Defaults set errReserved and return -1.
class FLUMEN_INTERNAL IStreamController : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };
    static constexpr const char* classId = "Local.FeedbackStreamController";

    ~IStreamController() override;
    virtual int init(int checkPeriod, bool probe, int dsLevel);
    virtual int reset(int bufferTime, int checkPeriod, bool startProbing, int dsLevel);
    // 1 a new decision, 0 none, -1 failure.
    virtual int update(const Stream::CMediaFrame& frame, const ControllerFeedback& feedback);
    virtual int getResult(ControllerResult* out);
    // ProbeNotice: 0 harder to go up, 1 easier.
    virtual int adjustThreshold(int notice);
};

} // namespace Ostrel::Flumen
