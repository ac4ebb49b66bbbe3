#pragma once

#include "Flumen/Export.h"
#include "Flumen/IHttpOxSvr.h"
#include "Http/HttpOx/Server/HpvUrlProcInfo.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen {

// The numbers an operator types after the "httpox" console command's d
// (stream debug events); any other number dumps the settings.
namespace HttpOxConsole {
inline constexpr long debugShow = 0;
inline constexpr long debugStartSuccess = 1;
inline constexpr long debugFailDisconnect = 2;
inline constexpr long debugLostFrame = 3;  // then the report period
inline constexpr long debugDelay = 4;      // then the report period and two thresholds
inline constexpr long debugSeekTimeout = 5; // then the threshold
inline constexpr long debugAllOff = 6;
} // namespace HttpOxConsole

class CHttpOxSvrManager;
class CListenSvr;
class IDebugCmdParser;
struct HttpOxUrlProcInfo;
struct HttpOxUrlRequest;

// The listener part of the server: its own listener, the hand-over of
// connections and the default URL procedure.
class FLUMEN_INTERNAL CHttpOxSvrImpl : public Tessel::CNetHandler {
public:
    // m_serverType values.
    static constexpr uint32_t serverPlain = 0;
    static constexpr uint32_t serverTls = 1;
    static constexpr uint32_t serverNone = 2;

    CHttpOxSvrImpl();

    bool startSvr(int type, unsigned short port, const Json::Value& settings);
    bool stopSvr(bool force);
    bool addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len, AddOxSessionOption* option);
    // Accept callback of the own listener.
    int addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* user, int userLen);
    static int UrlProc(const HttpOxUrlRequest& request, std::string& output, HttpOxUrlProcInfo& info);

    int handle_close(Tessel::CNetHandler* handler) override;

    CHttpOxSvrManager* manager() const { return m_hpvsvrmanager; }
    uint32_t serverType();
    // The listener's port (0 without one), for tests.
    unsigned short listenPort();

protected:
    ~CHttpOxSvrImpl() override;

private:
    uint32_t m_serverType = serverNone;
    CHttpOxSvrManager* m_hpvsvrmanager = nullptr;
    Fundus::CMutex m_listenMutex;
    CListenSvr* m_listenSvr = nullptr;
};

// "Flumen::HttpOxSvr": one process-wide object.
class FLUMEN_INTERNAL CHttpOxSvr : public IHttpOxSvr {
public:
    class CHttpOxSvrFactory : public IHttpOxSvr::IFactory {
    public:
        const char* getClassID() override;
        Component::IUnknown* create() override;
    };

    static CHttpOxSvr& instance();

    void destroy() override;
    Fundus::CVersion getVersion() override;

    bool startSvr(unsigned short port) override;
    bool stopSvr(bool force) override;
    bool setConfig(httpOxServerConfig id, void* value, int len) override;
    bool getConfig(httpOxServerConfig id, void* value) override;
    bool addNewConnect(Memory::TSharedPtr<Tessel::CSock>& sock, const char* buf, int len,
                       AddOxSessionOption* option) override;
    bool startServer(httpOxServerType type, unsigned short port, Json::Value settings) override;
    bool isHttpPrivateRequest(const char* buf, int len) override;
    bool stopSession(httpStopType type, void* value, int len) override;
    int getStatisticInfo(Json::Value& out) override;
    int getStatisticInfoDetail(Json::Value& out) override;

    // One pass of the recognition rule (mediaStyle: the "/media/" forms).
    static bool checkRequest(const char* buf, int len, bool mediaStyle);
    // The "httpox" console command.
    void DebugHttpPrivate(IDebugCmdParser* parser, int argc, bool toStdout);
    CHttpOxSvrImpl* impl() const { return m_impl; }
    // Forget the protocol style read (tests).
    void resetUrlModeForTest() { m_urlMode.store(HpvUrlStyle::unread); }

private:
    CHttpOxSvr();
    ~CHttpOxSvr() override;

    CHttpOxSvrImpl* m_impl = nullptr;
    std::atomic<int> m_urlMode{HpvUrlStyle::unread};
};

// The RTSP port's intake: hands private requests to the server (installed by
// initFlumenHttpOxSvrComponent).
FLUMEN_INTERNAL void installHttpOxIntake();

} // namespace Ostrel::Flumen
