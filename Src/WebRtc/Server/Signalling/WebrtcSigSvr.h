#pragma once

#include "Flumen/IWebrtcSigSvr.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"
#include "WebRtc/Server/Signalling/RtcSigSvrSession.h"

#include <memory>

namespace Ostrel::Flumen {

class CListenSvr;

// The signalling server, one object per process: a plain and a TLS
// listener, each connection a CRtcSigSvrSession in the session list.
class FLUMEN_INTERNAL CWebrtcSigSvr : public IWebrtcSigSvr {
public:
    class FLUMEN_INTERNAL CFactory : public IWebrtcSigSvr::IFactory {
    public:
        ~CFactory() override;
        const char* getClassID() override { return "Local"; }
        Component::IUnknown* create() override;
    };

    static CWebrtcSigSvr& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool startSvr(int port) override;
    bool stopSvr(bool force) override;
    bool startSSLSvr(int port, const Json::Value& config) override;
    bool stopSSLSvr(bool force) override;
    bool setConfig(const Json::Value& config) override;

    // The accept procedure of both listeners.
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* userData, int userLen);
    // Port sharing with the host's web server: whether the first bytes of a
    // connection are a signalling request (0), are not (-1), or cannot tell
    // yet (-2). Claimed by the request line alone ("POST /webrtc/"), never
    // by text elsewhere in the header.
    static int probe(const char* bytes, int count);
    // A connection the web server claimed for us, with the bytes it read.
    int AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* bytes, int count);
    // Port the plain listener is bound to, 0 without one (tests).
    int localPort();
    size_t sessionCount() { return m_sessions->size(); }

private:
    CWebrtcSigSvr() = default;
    ~CWebrtcSigSvr() override;
    bool startListener(int sockType, int port, const Json::Value& options);
    void installPortSharing();
    bool m_portSharing = false;
    void stopListener(int sockType);

    Fundus::CMutex m_mutex;
    CListenSvr* m_plain = nullptr;
    CListenSvr* m_tls = nullptr;
    SigSvrSettings m_settings;
    std::shared_ptr<CSigSessionList> m_sessions = std::make_shared<CSigSessionList>();
};

} // namespace Ostrel::Flumen
