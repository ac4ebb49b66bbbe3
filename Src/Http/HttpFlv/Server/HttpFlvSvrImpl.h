#pragma once

#include "Flumen/Export.h"
#include "Flumen/HttpFlvSvr.h"
#include "Fundus/Mutex.h"
#include "WebApp/IWebApp.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

class CHttpFlvSvrManager;
class CListenSvr;

namespace HttpFlvProbe {
inline constexpr int claimed = WebApp::IWebApp::probeMine;      // an HTTP-FLV request
inline constexpr int other = WebApp::IWebApp::probeNotMine;      // a complete request of another kind
inline constexpr int needMore = WebApp::IWebApp::probeNeedMore; // too few bytes to tell
} // namespace HttpFlvProbe

// The probe's verdict on the first bytes of a shared-port connection: only
// the request line counts (it begins with "GET /" and its target holds the
// suffix); a header that mentions the suffix claims nothing.
FLUMEN_INTERNAL int probeHttpFlvRequest(const char* buf, int len, const std::string& suffix);

// The listeners' accept procedure: the current server of the process
// singleton takes the socket (-1 when there is none).
FLUMEN_INTERNAL int httpFlvAccept(Memory::TSharedPtr<Tessel::CSock>& sock, const char* userData, int userLen);

// One HTTP-FLV server: settings, listeners and the connection manager.
// Every operation may come from any host thread and from the listeners'
// reactor threads; shutdown ends the sessions and retires the manager,
// after which connections are refused.
class FLUMEN_INTERNAL CHttpFlvSvrImpl {
public:
    CHttpFlvSvrImpl();
    ~CHttpFlvSvrImpl();
    CHttpFlvSvrImpl(const CHttpFlvSvrImpl&) = delete;
    CHttpFlvSvrImpl& operator=(const CHttpFlvSvrImpl&) = delete;

    bool startServer(int type, unsigned short port, const Json::Value& options);
    bool stopServer(int type, bool force, bool wait);
    bool setConfig(int id, void* data, int len);
    bool getConfig(int id, void* data, int len);
    int getStatisticInfo(Json::Value& out);
    int getStatisticInfoEx(int type, void* data);
    bool stopSession(int type, void* data);
    void shutdown();

    int IsHttpFlvRequest(const char* buf, int len);
    int AddNewWebConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len);
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock);

private:
    CListenSvr* takeListener(int slot);

    Fundus::CMutex m_mutex; // settings, suffix and the manager pointer
    CHttpFlvSvrManager* m_manager = nullptr;
    HttpFlvSvrConfig m_settings;
    std::string m_suffix = ".flv";
    Fundus::CMutex m_listenMutex;
    CListenSvr* m_listeners[3] = {};
};

} // namespace Ostrel::Flumen
