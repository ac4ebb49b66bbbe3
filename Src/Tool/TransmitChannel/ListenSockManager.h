#pragma once

#include "TransmitChn.h"

#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

#include <map>
#include <set>
#include <string>

namespace Ostrel::Flumen {

class CListenSvr;

// One shared listen port.
struct ListenInfo {
    bool started = false;
    CListenSvr* listener = nullptr;
    int refCount = 0;
    ListenChnInitInfo chnInit;
    // Peers the port's listeners accept; any peer while one of them names none.
    std::multiset<std::string> allowedPeers;
    int openListeners = 0;
};

// The process-wide table of shared listen ports: the first listener asking
// for a port opens it, later ones share it; each accepted connection goes
// to the channel manager with the port's procedures.
//
// Locks: the port lock is held only over the table and its entries; calls
// into the channel manager (attach, detach, new connections) run outside
// it, under the port's offer lock, which is taken first.
class FLUMEN_INTERNAL CListenSockManager : public Tessel::CNetHandler {
public:
    static CListenSockManager& instance();

    int AddrefPortListen(uint16_t port, CListenSvr* listener, const std::string& allowedPeer);
    int AddrefPortListen(uint16_t port, const std::string& allowedPeer);
    void DelrefPortListen(uint16_t port, const std::string& allowedPeer);
    int StartTransmit(uint16_t port, int srcType, const CreateProc& create, const DataSinkProc& sink,
                      const ConnectProc& connect);
    void StopTransmit(uint16_t port, const DataSinkProc& sink);
    int OnNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* userData, int userLen);
    // Whether the port is open in this process.
    bool isOpen(uint16_t port);

    int handle_message(long fromId, unsigned int msg, long param) override;
    int handle_close(Tessel::CNetHandler* handler) override;

private:
    CListenSockManager();
    ~CListenSockManager() override = default;

    std::map<uint16_t, ListenInfo*> m_ports;
    Fundus::CMutex m_portMutex;
    std::map<long, ListenInfo*> m_collect;
    Fundus::CMutex m_collectMutex;
};

// A media listener's hold on its port.
class FLUMEN_INTERNAL CListenSockCreater {
public:
    struct Request {
        int sockType = 1;
        const char* localIp = nullptr;
        uint16_t portMin = 0;
        uint16_t portMax = 0;
        bool evenPort = false;
        std::string allowedPeer;
    };

    CListenSockCreater();
    ~CListenSockCreater();
    CListenSockCreater(const CListenSockCreater&) = delete;
    CListenSockCreater& operator=(const CListenSockCreater&) = delete;

    int createSock(const Request& request);
    int open(const char* ip, uint16_t port, int sockType);
    int open(const char* ip, uint16_t first, uint16_t last, int sockType, bool evenPort);
    CListenSvr* OpenListener(const char* ip, uint16_t port, int sockType);
    int StartTransmit(int srcType, const CreateProc& create, const DataSinkProc& sink, const ConnectProc& connect);
    void StopTransmit(const DataSinkProc& sink);
    uint16_t port() const { return m_port; }

private:
    uint16_t m_port = 0;
    std::string m_allowedPeer;
};

} // namespace Ostrel::Flumen
