#pragma once

#include "Flumen/Export.h"
#include "Flumen/IRtcSvr.h"
#include "Fundus/Mutex.h"

#include <memory>

namespace Ostrel::Flumen {

class CRtcDtlsCertificate;
class CRtcSvrImpl;
class IRtcSessionManager;

// The WebRTC media server, one object per process ("Flumen::RtcSvr"). RTC
// sessions reach it through instance() for the configuration, the session
// manager and the certificate.
class FLUMEN_INTERNAL CRtcSvr : public IRtcSvr {
public:
    class FLUMEN_INTERNAL CFactory : public IRtcSvr::IFactory {
    public:
        ~CFactory() override;
        const char* getClassID() override { return "Local"; }
        Component::IUnknown* create() override;
    };

    // Made on first use and kept to the end of the process: sessions and
    // reactor threads may still reach it while static objects go.
    static CRtcSvr& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool startRtcSvr(int port) override;
    bool stopRtcSvr(bool force) override;
    bool setConfig(int id, void* value) override;
    bool getConfig(int id, void* value) override;
    int getStatisticInfo(Json::Value& info) override;

    // Null before the first start and while stopped.
    std::shared_ptr<IRtcSessionManager> getSessionManager();
    CRtcDtlsCertificate* getCertificate() { return m_certificate.get(); }
    // Port of the shared UDP socket, 0 without one (tests, logs).
    int localPort();

private:
    CRtcSvr();
    ~CRtcSvr() override;
    std::shared_ptr<CRtcSvrImpl> impl();

    std::shared_ptr<CRtcSvrImpl> m_impl;
    Fundus::CMutex m_mutex;
    std::unique_ptr<CRtcDtlsCertificate> m_certificate;
};

} // namespace Ostrel::Flumen
