#pragma once

#include "components/ClientNotices.h"
#include "device/HostFrame.h"

#include <Flumen/RtmpPushClient.h>
#include <Fundus/Mutex.h>
#include <Tessel/NetHandler.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class CDevice;
class CLiveStream;

// One enabled entry of the "RtmpPush" table:
//   {"Enable": true, "Channel": 1, "Url": "rtmp://127.0.0.1:1935/live/cam1"}
// with "EnhancedRtmp": true the client announces the Enhanced RTMP codecs
// and sends H.265 in that form ("hvc1"), for servers that read it.
struct RtmpPushEntry {
    int channel = 0; // from 1
    std::string url; // rtmp:// or rtmps://
    bool enhancedRtmp = false;
};

// Reads one table entry; false with why when it is unusable (a disabled
// entry is no error: enabled is false then).
bool parseRtmpPushEntry(const Json::Value& value, RtmpPushEntry& entry, bool& enabled, std::string& why);

// Publishes one channel's main stream to an RTMP server with the library's
// push client while it exists: it connects on start, sends from the next
// key frame once the server publishes, and connects again after a failure.
//
// Threads: frames arrive on the stream's thread, the client's notices on a
// reactor thread; the mutex guards the client between them.
class CRtmpPush {
public:
    explicit CRtmpPush(const RtmpPushEntry& entry);
    ~CRtmpPush();
    CRtmpPush(const CRtmpPush&) = delete;
    CRtmpPush& operator=(const CRtmpPush&) = delete;

    bool start(CLiveStream& stream, std::string& why);
    void stop();

private:
    enum class Link { connecting, published, failed };

    void onFrame(const HostFrame& frame);
    void onNotice(unsigned int msg);
    // The push client's notices; detached before the push goes, deleted on
    // the reactor after its close.
    using CNotices = TClientNotices<CRtmpPush, &CRtmpPush::onNotice>;
    int connectLocked();
    void closeLocked();

    RtmpPushEntry m_entry;
    CLiveStream* m_stream = nullptr;
    bool m_attached = false;
    bool m_hasAudio = false;
    Fundus::CMutex m_mutex;
    Ostrel::Flumen::CRtmpPushClient* m_client = nullptr;
    CNotices* m_notices = nullptr;
    Link m_link = Link::connecting;
    bool m_keyFrameSeen = false;
    std::chrono::steady_clock::time_point m_lastAttempt;
};

// The pushes of the enabled "RtmpPush" entries; bad entries are logged and
// left out.
class CRtmpPushes {
public:
    void start(CDevice& device);
    void stop();
    size_t running() const { return m_pushes.size(); }

private:
    std::vector<std::unique_ptr<CRtmpPush>> m_pushes;
};

} // namespace Host
