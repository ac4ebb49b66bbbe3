#pragma once
// The host's live frames behind an HLS live stream ("RemoteDevVideoEnc").

#include "Component/IUnknown.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

#include <string>

namespace Ostrel::Flumen {

class FLUMEN_API IRemoteDevVideoEnc : public Component::IUnknown {
public:
    // (unused, private frame); an invalid frame says the stream is gone.
    using FrameProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;
    // (success, SDP text).
    using SdpProc = Fundus::TFunction2<void, bool, const char*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "RemoteDevVideoEnc"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // The frames of the stream a URL names (e.g. "/live/ch1_0"), or null.
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~IRemoteDevVideoEnc() override;
    // Frames go to proc on the host's thread from now on; false: refused.
    virtual bool start(const FrameProc& proc) = 0;
    // Returns once proc is no longer running.
    virtual void stop(const FrameProc& proc) = 0;
    virtual bool setIFrame() = 0;
    // True when the host will call proc with the SDP; false: the source
    // builds the SDP from the frames.
    virtual bool init(const SdpProc& proc) = 0;
    FUNDUS_RESERVED_SLOTS(8)
};

} // namespace Ostrel::Flumen
