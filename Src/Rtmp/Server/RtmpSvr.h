#pragma once
// "IRtmpSvr": the one process-wide RTMP server object and the
// implementation behind it, which owns the listener and the session manager.

#include "Flumen/Export.h"
#include "Flumen/IRtmpSvr.h"
#include "Fundus/Mutex.h"
#include "Fundus/Semaphore.h"
#include "Memory/SharedPtr.h"
#include "Rtmp/Server/RtmpSessionRecords.h"
#include "Tessel/NetHandler.h"
#include "Tessel/Sock.h"

#include <memory>

namespace Ostrel::Flumen {

class CListenSvr;
class CRtmpSessionManager;

class FLUMEN_INTERNAL CRtmpSvrImpl : public Tessel::CNetHandler {
public:
    CRtmpSvrImpl();

    bool startsvr(int port);
    // false when force is asked on a reactor thread of this server, where
    // the wait could never end.
    bool stopsvr(bool force);
    bool setConfig(int id, void* record);
    bool getConfig(int id, void* record);
    bool getStatisticInfo(int type, void* record, int size);
    bool stopSession(int type, void* info, int size);
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* data, int len);
    // The port the listener is bound to; -1 when it is not listening.
    int localPort();
    // The running server's count of bytes held in unfinished messages (null
    // when it is not running).
    std::shared_ptr<CRtmpHeldBytes> heldBytes();

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    ~CRtmpSvrImpl() override;
    void dropListenerLocked();

    CRtmpSessionManager* m_session_manager = nullptr;
    Fundus::CSemaphore m_closed{0};
    RtmpSessionConfig m_config;
    RtmpStreamSinkCreateProc m_sinkProc;
    Fundus::CMutex m_listenMutex;
    CListenSvr* m_listener = nullptr;
    Fundus::CMutex m_configMutex;
};

class FLUMEN_INTERNAL CRtmpSvr : public IRtmpSvr {
public:
    static CRtmpSvr& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool startsvr(int port) override;
    bool stopsvr(bool force) override;
    bool setConfig(rtmp_svr_config_t id, void* record) override;
    bool getConfig(rtmp_svr_config_t id, void* record) override;
    bool getStatisticInfo(rtmpStatisticType type, void* record, int size) override;
    bool stopSession(int type, void* info, int size) override;
    int localPort();
    std::shared_ptr<CRtmpHeldBytes> heldBytes();

    ~CRtmpSvr() override;

private:
    CRtmpSvr();
    // The implementation for one call, held so a concurrent stopsvr cannot
    // free it under the caller.
    std::shared_ptr<CRtmpSvrImpl> current();

    std::shared_ptr<CRtmpSvrImpl> m_Imp;
    Fundus::CMutex m_mutex;
};

// Marks a thread as running a callback of this server (reactor thread).
class FLUMEN_INTERNAL CRtmpCallbackScope {
public:
    CRtmpCallbackScope();
    ~CRtmpCallbackScope();
    static bool active();
};

} // namespace Ostrel::Flumen
