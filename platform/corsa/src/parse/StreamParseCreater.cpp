#include "Corsa/IStreamParseCreater.h"

#include "Component/FactoryRegistration.h"
#include "Corsa/PacketForm.h"
#include "Corsa/PrintLog.h"
#include "Fundus/Error.h"
#include "Fundus/Version.h"
#include "PrivateToRtp.h"
#include "RelayConverters.h"

#include <new>

namespace Corsa {

namespace {

class CStreamParseCreater final : public IStreamParseCreater {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override
    {
        return Fundus::CVersion("CorsaStreamParseCreater", 1, 0, 0, "$Rev: 0 $", __DATE__);
    }
    ITransformat* createTransformat(int sourceForm, int destinationForm) override
    {
        if (sourceForm == formPrivateFrame) {
            switch (destinationForm) {
            case formRtp: case formPsOverRtp: case formDatagram1440: case formTs: case formJtt1078:
            case formRtpLengthPrefixed:
                return new (std::nothrow) Detail::CPrivateToForm(destinationForm);
            case formNotGiven: return new (std::nothrow) Detail::CPassThrough(true);
            default: break;
            }
        }
        if (destinationForm == formPrivateFrame) {
            switch (sourceForm) {
            case formRtp: case formPsOverRtp: case formJtt1078: case formRtpLengthPrefixed:
                return new (std::nothrow) Detail::CFormToPrivate(sourceForm);
            case formNotGiven: return new (std::nothrow) Detail::CPassThrough(false);
            default: break;
            }
        }
        CORSA_LOG(logError, "stream parse: unsupported pair %d -> %d\n", sourceForm, destinationForm);
        return nullptr;
    }
};

class CStreamParseCreaterFactory final : public IStreamParseCreater::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return new (std::nothrow) CStreamParseCreater(); }
};

} // namespace

const char* IStreamParseCreater::IFactory::iid() { return "ICorsaStreamParseCreater"; }

IStreamParseCreater::IFactory::~IFactory() = default;

IStreamParseCreater::~IStreamParseCreater() = default;

ITransformat* IStreamParseCreater::createTransformat(int, int)
{
    Fundus::setLastError(Fundus::errReserved);
    return nullptr;
}

void initCorsaParseCreaterComponent()
{
    static CStreamParseCreaterFactory factory;
    Component::registerFactoryOnce(factory, IStreamParseCreater::IFactory::iid());
}

} // namespace Corsa
