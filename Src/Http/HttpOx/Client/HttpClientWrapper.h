#pragma once

#include "Flumen/Export.h"
#include "Flumen/HttpStreamClientApi.h"
#include "Flumen/IHttpStreamClient.h"
#include "Rtsp/Client/RtspClientWrapperGate.h"

#include "Component/ComPtr.h"
#include "Corsa/MediaFrame.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <chrono>
#include <string>

namespace Json {
class Value;
}

namespace Ostrel::Flumen {

// The RTSP client's bounded callback gate serves this wrapper unchanged.
using CHttpClientCallbackGate = CRtspClientWrapperGate;

// The object behind one handle of the plain function interface: a reactor
// handler that owns one "Flumen::HttpStreamClient", keeps the host's
// callbacks, the URL of the server information and the user pointer, and
// turns the client's notices (posted to this handler) into state callbacks.
//
// Threads: the settings, starts, commands and close come from host threads;
// the frame, message and report adapters run where the client raises them,
// handle_message on this handler's reactor thread. Every host callback reads
// its procedure under m_mutex and passes the gate, so that once close() has
// withdrawn the procedures and closed the gate no callback reaches the host.
//
// Life: made by create_http_client_handler, ended by close() (the reactor
// then deletes it in handle_close).
class FLUMEN_INTERNAL CHttpClientWrapper : public Tessel::CNetHandler {
public:
    // How long close() waits for host callbacks still running on other threads.
    static constexpr std::chrono::milliseconds defaultCloseWait{5000};

    CHttpClientWrapper(void* user, const Component::TComPtr<IHttpStreamClient>& client);

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    void setCloseWait(std::chrono::milliseconds wait) { m_closeWait = wait; }

    // The client, or an empty pointer once close() took it. The copy keeps
    // the client alive for the caller's call.
    Component::TComPtr<IHttpStreamClient> client();

    // ---- http_client_set_config, one operation per key
    int setConfig(int key, void* value, int len);

    // ---- starts
    int initClient(int sockType);
    int initClientWithSock(int sock);
    int play(const HttpClientPlayInfo& info);

    // Withdraws the procedures, waits (bounded) for callbacks under way,
    // closes the client and ends this handler. The client's own result is
    // not returned: 0.
    int close();

    // ---- adapters given to the client
    int onFrame(int mediaIndex, Corsa::CMediaFrame& frame, StreamFeedbackInfo& feedback);
    void onMessage(const char* text);
    void onReport(Json::Value& report);

    // Sizes of the records of http_client_set_config.
    static constexpr int serverInfoSize = 72;
    static constexpr int authInfoSize = 88;
    static constexpr int procInfoSize = 80;
    static constexpr int playInfoSize = 64;
    static constexpr int transportInfoSize = 72;
    static constexpr int streamInfoSize = 88;
    static constexpr int adaptorConfigSize = 72;

protected:
    ~CHttpClientWrapper() override;

private:
    int setServerInfo(void* value, int len);
    int setAuthorization(void* value, int len);
    int setProc(void* value, int len);
    int setAppendHeader(void* value, int len);
    int setPlayParam(void* value, int len);
    int setTransportInfo(void* value, int len);
    int setStreamInfo(void* value, int len);
    int setFlag(httpOxClientConfig key, void* value, int len);
    // Passes value and len on unchanged to the client's key.
    int forward(httpOxClientConfig key, void* value, int len);

    bool enterCallback(Memory::TSharedPtr<CHttpClientCallbackGate>& gate);
    void leaveCallback(const Memory::TSharedPtr<CHttpClientCallbackGate>& gate);
    // The part of close() that follows the wait for host callbacks.
    void finishClose();

    Fundus::CMutex m_mutex; // guards the procedures, the URL and m_client
    // The host's procedures (the plain function types of the C interface).
    ::HttpClientFrameProc m_frameProc = nullptr;
    HttpClientStateProc m_stateProc = nullptr;
    HttpClientMessageProc m_messageProc = nullptr;
    std::string m_url;
    Component::TComPtr<IHttpStreamClient> m_client;
    void* m_user;
    HttpClientEventProc m_eventProc = nullptr;
    ::HttpClientFrameProcExt m_frameProcExt = nullptr;

    Memory::TSharedPtr<CHttpClientCallbackGate> m_gate;
    Component::TComPtr<IHttpStreamClient> m_closing; // the client a late close still has to end
    std::atomic<bool> m_closeCalled{false};
    std::chrono::milliseconds m_closeWait = defaultCloseWait;
    HttpOxCrossFileInfo m_crossFile; // the text the last play's range points at
};

} // namespace Ostrel::Flumen

// The cell behind HttpClientHandle: one pointer to the wrapper.
struct HttpClientHandleCell {
    Ostrel::Flumen::CHttpClientWrapper* wrapper = nullptr;
};
