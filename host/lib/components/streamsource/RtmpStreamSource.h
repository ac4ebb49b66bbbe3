#pragma once

#include "components/ClientNotices.h"

#include "Component/Component.h"
#include "Flumen/IRtmpPullClient.h"
#include "Fundus/Mutex.h"
#include "Stream/StreamSource.h"
#include "Tessel/NetHandler.h"

#include <atomic>
#include <string>
#include <vector>

namespace Host {

// The live stream of a remote device of protocol type "Rtmp": an RTMP
// server's stream, named by the "rtmp://" or "rtmps://" URL of its
// "RemoteDevice" entry ("MainStreamUrl" for stream 0, "ExtraStreamUrl" for
// the others). The library's pull client ("Flumen::RtmpPullClient") plays
// it from the first start to the last stop; its end or failure reaches the
// consumers as an empty packet.
//
// Threads: start and stop on the consumers' threads; frames and the
// client's notices on reactor threads. Life: the object is a component
// (released by its users); its notice handler outlives it on the reactor
// until the client's last message can no longer come.
class CRtmpRealStream : public Stream::IStreamSource {
public:
    explicit CRtmpRealStream(const std::string& url);

    void destroy() override;
    Fundus::CVersion getVersion() override;
    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool getError(int& code) override;
    bool setIFrame() override { return false; }

private:
    ~CRtmpRealStream() override;
    void onFrame(int index, Corsa::CMediaFrame& frame);
    void onNotice(unsigned int msg);
    // The pull client's notices; it stays on the reactor after the stream
    // has gone (detached), until its own close.
    using CNotices = TClientNotices<CRtmpRealStream, &CRtmpRealStream::onNotice>;
    void endStream();
    void closeClient();

    std::string m_url;
    Fundus::CMutex m_mutex;
    std::vector<FrameProc> m_procs;
    Component::TComPtr<Ostrel::Flumen::IRtmpPullClient> m_client;
    CNotices* m_notices = nullptr;
    std::atomic<bool> m_ended{false};
};

// "StreamSource" factory of class id "Rtmp.MediaRealStream".
class CRtmpStreamSourceFactory : public Stream::IStreamSource::IFactory {
public:
    const char* getClassID() override { return "Rtmp.MediaRealStream"; }
    using Stream::IStreamSource::IFactory::create;
    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) override;
};

// Whether a "MainStreamUrl" / "ExtraStreamUrl" is one the RTMP client pulls.
bool isPullableRtmpUrl(const std::string& url);

} // namespace Host
