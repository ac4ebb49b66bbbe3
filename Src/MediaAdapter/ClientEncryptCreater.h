/*
 * Declares a creator interface, its implementation and the factory that hands out the
 * implementation under class id "Local". A creator is needed only while it makes an adapter, which
 * does not depend on it afterwards.
 */
#pragma once

#include "Component/IUnknown.h"
#include "Corsa/IMediaAdapter.h"
#include "Flumen/Export.h"

namespace Ostrel::Flumen {

// Makes the RTSP client's decrypting adapter (component
// "IClientEncryptCreater", class id "Local").
class FLUMEN_INTERNAL IClientEncryptCreater : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
    };

    virtual Corsa::IMediaAdapter* createEncryptAdapter();
};

class FLUMEN_INTERNAL CClientEncryptCreater : public IClientEncryptCreater {
public:
    // Deletes the object itself, so it fits only objects made with new, as the factory's create()
    // does.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    Corsa::IMediaAdapter* createEncryptAdapter() override;
};

class FLUMEN_INTERNAL CClientEncryptCreaterFactory : public IClientEncryptCreater::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override;
};

} // namespace Ostrel::Flumen
