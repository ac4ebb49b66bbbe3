#include "PushTestServer.h"

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/MediaRequests.h"
#include "Flumen/IStreamSink.h"
#include "Fundus/Function.h"
#include "Rtsp/Server/RtspSvr.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Tessel/SockAddr.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace PushTest {

using namespace Ostrel::Flumen;

namespace {

std::mutex g_sdpMutex;
std::string g_liveSdp;

bool noLoginNeeded(const char*, const char*) { return false; }

char* sameUrl(const char* url, char* out, unsigned size)
{
    std::snprintf(out, size, "%s", url);
    return out;
}

// Keeps what a pushing client sends.
class CKeepingSink : public IStreamSink {
public:
    int init(Corsa::SourceEventProc) override { return 0; }
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override
    {
        PushedFrames& kept = pushedFrames();
        {
            std::lock_guard<std::mutex> lock(kept.mutex);
            ++kept.perIndex[mediaIndex];
            ++kept.perType[frame.getType()];
            kept.frames.push_back(frame);
            kept.indexes.push_back(mediaIndex);
        }
        kept.changed.notify_all();
        return 0;
    }
    int rev_query() override { return -1; } // every medium the client sends
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }
};

IStreamSink* makeKeepingSink(const char*)
{
    PushedFrames& kept = pushedFrames();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.sinks;
    return new CKeepingSink();
}

// A live channel that only describes itself: the SDP at once, then ready.
class CDescribingLive : public Corsa::ILiveStreamSource {
public:
    ~CDescribingLive() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int init(Corsa::SourceEventProc proc) override
    {
        std::string sdp;
        {
            std::lock_guard<std::mutex> lock(g_sdpMutex);
            sdp = g_liveSdp;
        }
        // From a thread of its own, as a device's source reports.
        m_thread = std::thread([proc, sdp] {
            Corsa::TransformatParameter record;
            record.setText(sdp);
            proc(0, &record);
            Corsa::TransformatParameter none;
            proc(12, &none);
        });
        return 0;
    }
    int start(Corsa::SourceFrameProc) override { return 0; }
    int stop() override { return 0; }
    int setIFrame() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }

private:
    std::thread m_thread;
};

Corsa::ILiveStreamSource* makeDescribingLive(const char*) { return new CDescribingLive(); }

template <class F>
void setProc(SettingProc& setting, const F& function)
{
    static_assert(sizeof(F) == sizeof(SettingProc));
    std::memcpy(static_cast<void*>(&setting), &function, sizeof(F));
}

} // namespace

void PushedFrames::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    sinks = 0;
    perIndex.clear();
    perType.clear();
    frames.clear();
    indexes.clear();
}

bool PushedFrames::waitTotal(size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return frames.size() >= n; });
}

PushedFrames& pushedFrames()
{
    static PushedFrames kept;
    return kept;
}

bool CPushTestServer::start(const std::string& backChannelSdp, std::string& why)
{
    pushedFrames().clear();
    {
        std::lock_guard<std::mutex> lock(g_sdpMutex);
        g_liveSdp = backChannelSdp;
    }
    m_previous = sharedSessionConfig();
    m_replaced = true;
    RtspSvrSessionConfig config;
    config.authHookProc = reinterpret_cast<void*>(&noLoginNeeded);
    setProc(config.urlMapProc, Fundus::TFunction3<char*, const char*, char*, unsigned>(&sameUrl));
    setProc(config.pushStreamSinkCreateProc, Fundus::TFunction1<IStreamSink*, const char*>(&makeKeepingSink));
    if (!backChannelSdp.empty())
        setProc(config.liveSrcCreateProc, Corsa::LiveSourceCreateProc(&makeDescribingLive));
    m_server = CRtspSvr::create();
    if (!m_server) {
        why = "no server";
        return false;
    }
    m_server->setConfig(config);
    if (m_server->start(Tessel::CSockAddrStorage("127.0.0.1", 0)) != 0) {
        why = "server does not start";
        return false;
    }
    Tessel::CSockAddrStorage bound;
    if (m_server->getLocalAddr(bound) != 0) {
        why = "no server address";
        return false;
    }
    m_port = bound.GetPort();
    return true;
}

void CPushTestServer::stop()
{
    if (m_server) {
        m_server->stop(true, true);
        m_server->Close();
        m_server = nullptr;
    }
    if (m_replaced) {
        replaceSharedSessionConfig(m_previous);
        m_replaced = false;
    }
}

CPushTestServer::~CPushTestServer() { stop(); }

std::string CPushTestServer::url(const std::string& path) const
{
    return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

} // namespace PushTest
