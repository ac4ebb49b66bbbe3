/*
 * Offers CSrtpSession as a component: a factory creates protector objects that forward each packet
 * and key call to a session of their own. initCorsaSrtpComponent() registers that factory under
 * the interface's id, and has to run before the component can be found there. The interface's own
 * method bodies only report an error.
 */
#include "Corsa/Crypto/SrtpComponent.h"
#include "Corsa/Crypto/Srtp.h"

#include "Component/FactoryRegistration.h"
#include "Fundus/Error.h"

#include "SrtpLibrary.h"

#include <new>

namespace Corsa {
namespace {

class CSrtpProtector final : public ISrtpProtector {
public:
    // The object frees itself, so it must come from new, as the factory's create() does, and must
    // not be used afterwards.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CSrtpProtector", 1, 0, 0, "", __DATE__); }

    int setKeys(const SrtpKeyConfig& send, const SrtpKeyConfig& recv) override { return m_session.setKeys(send, recv); }
    int protectRtp(uint8_t* p, int& len, int cap) override { return m_session.protectRtp(p, len, cap); }
    int unprotectRtp(uint8_t* p, int& len) override { return m_session.unprotectRtp(p, len); }
    int protectRtcp(uint8_t* p, int& len, int cap) override { return m_session.protectRtcp(p, len, cap); }
    int unprotectRtcp(uint8_t* p, int& len) override { return m_session.unprotectRtcp(p, len); }

private:
    CSrtpSession m_session;
};

class CSrtpProtectorFactory final : public ISrtpProtector::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    // Gives null when memory for the object itself cannot be had.
    Component::IUnknown* create() override { return new (std::nothrow) CSrtpProtector; }
};

// Shared body of the interface's default methods: an implementation that leaves one out fails with
// -1 and errReserved instead of appearing to work.
int reserved()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

}  // namespace

const char* ISrtpProtector::IFactory::iid()
{
    return "Corsa::SrtpProtector";
}

ISrtpProtector::~ISrtpProtector() = default;

int ISrtpProtector::setKeys(const SrtpKeyConfig&, const SrtpKeyConfig&) { return reserved(); }
int ISrtpProtector::protectRtp(uint8_t*, int&, int) { return reserved(); }
int ISrtpProtector::unprotectRtp(uint8_t*, int&) { return reserved(); }
int ISrtpProtector::protectRtcp(uint8_t*, int&, int) { return reserved(); }
int ISrtpProtector::unprotectRtcp(uint8_t*, int&) { return reserved(); }

void initCorsaSrtpComponent()
{
    // The result can be ignored here, since installing an inbound key asks again and fails if the
    // library did not start.
    CryptoDetail::ensureSrtpLibrary();
    // Static, so the factory outlives this call and stays valid for the registry.
    static CSrtpProtectorFactory factory;
    Component::registerFactoryOnce(factory, ISrtpProtector::IFactory::iid());
}

}  // namespace Corsa
