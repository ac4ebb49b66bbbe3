#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"

namespace Tessel {
class CMediaStreamSender;
}

// Host components the RTSP service only calls, declared as far as it calls
// them. The host registers the factories; a missing one is skipped.
namespace Ostrel::Flumen {

// "Flumen::DataSrcBufferManager": switches the data sources' start-up
// buffers on when the low-latency setting asks for them (bit 0x4).
class FLUMEN_INTERNAL IDataSrcBufferManager : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~IDataSrcBufferManager() override;
    virtual int startBuffering();
};

// "ISenderCreateFactory": the host's own sender for the live streams of an
// RTSP connection. When the host offers one, such a session sends through
// it instead of pacing the stream itself.
class FLUMEN_INTERNAL ISenderCreateFactory : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    ~ISenderCreateFactory() override;
    // A new sender, made with new and released with its Close; null when
    // none can be made.
    virtual Tessel::CMediaStreamSender* CreateSender();
};

} // namespace Ostrel::Flumen
