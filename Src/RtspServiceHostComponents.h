#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"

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

} // namespace Ostrel::Flumen
