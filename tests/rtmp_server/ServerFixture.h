#pragma once
// The RTMP server in the test process, over the sample host's components:
// channel 1 plays h264_aac.mp4 as a live stream ("live/1"), the test media
// folder's files are the recordings ("vod/NAME"), and a published stream
// goes into a sink that counts what it receives. A small blocking client
// speaks to it through the wire-core harness.

#include "RtmpPeerHarness.h"
#include "components/ComponentTable.h"
#include "components/RtmpComponents.h"
#include "device/LiveStream.h"
#include "device/Recordings.h"
#include "media/LoopingReader.h"

#include "Flumen/IRtmpSvr.h"
#include "Flumen/IStreamSink.h"
#include "Rtmp/Server/RtmpSvr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RtmpServerTest {

using Ostrel::Flumen::Variant;

// Counts the frames of one published stream.
class CCountingSink : public Ostrel::Flumen::IStreamSink {
public:
    int init(Corsa::SourceEventProc proc) override;
    int put(int mediaIndex, Corsa::CMediaFrame& frame) override;
    int getErrorCode(int& code) override;
    int rev_query() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override;
    // Ends the published stream from the host's side (sink event 0).
    void endFromHost();

    std::atomic<int> video{0};
    std::atomic<int> audio{0};
    std::atomic<bool> destroyed{false};
    // Set, put refuses every frame as a host that can keep nothing more.
    std::atomic<bool> cannotRecord{false};
    std::atomic<int> refused{0};
    std::string name;

private:
    Corsa::SourceEventProc m_proc;
};

// Channel 1 H.264 and AAC, channel 2 H.265 and AAC.
class CChannelInputs : public Host::IMediaInputs {
public:
    CChannelInputs(Host::CLiveStream* avc, Host::CLiveStream* hevc) : m_avc(avc), m_hevc(hevc) {}
    int videoInputCount() const override { return 2; }
    int audioInputCount() const override { return 2; }
    Host::CLiveStream* videoStream(int channel, int stream) const override
    {
        if (stream != 0) return nullptr;
        return channel == 0 ? m_avc : channel == 1 ? m_hevc : nullptr;
    }
    Host::CLiveStream* audioStream(int channel, int stream) const override { return videoStream(channel, stream); }

private:
    Host::CLiveStream* m_avc;
    Host::CLiveStream* m_hevc;
};

class ServerTest : public ::testing::Test {
public:
    // Sink procedure: the sinks stay for the test to look at.
    Ostrel::Flumen::IStreamSink* makeSink(const char* name);

protected:
    void SetUp() override;
    void TearDown() override;

    int port() const { return m_port; }
    Ostrel::Flumen::CRtmpSvr& server() { return Ostrel::Flumen::CRtmpSvr::instance(); }
    // Sets an int option of the server.
    bool setInt(Ostrel::Flumen::rtmp_svr_config_t id, int value) { return server().setConfig(id, &value); }
    // The one sink a test's publisher has been given so far, or none.
    CCountingSink* onlySink()
    {
        std::lock_guard<std::mutex> g(m_sinkMutex);
        return m_sinks.size() == 1 ? m_sinks[0] : nullptr;
    }

    // Set before SetUp: channel 1 is fed by the test (feed()) from
    // m_fedReader, on the test's thread, instead of playing at its own pace.
    bool m_fedLive = false;
    Host::CLoopingReader m_fedReader;
    std::unique_ptr<Host::CLiveStream> m_live;
    std::unique_ptr<Host::CLiveStream> m_hevc;
    std::unique_ptr<CChannelInputs> m_inputs;
    Host::CRecordings m_recordings;
    std::unique_ptr<Host::CRtmpComponents> m_components;
    Host::CComponentTable m_table;
    int m_port = -1;
    std::mutex m_sinkMutex;
    std::vector<CCountingSink*> m_sinks;
    std::vector<std::unique_ptr<CCountingSink>> m_ownedSinks;
};

// One received unit, read: what the client gets from the server.
struct Got {
    RtmpPeer::Unit unit;
    std::string function; // command name of a command message
    std::string code;     // "code" of an onStatus
    std::string handler;  // name of a data message
    Variant data;         // the data message's value
    uint16_t userControl = 0xFFFF;
    bool media() const { return unit.tag == Ostrel::Flumen::RtmpFrameTag::video || unit.tag == Ostrel::Flumen::RtmpFrameTag::audio; }
};

// A blocking RTMP client; every wait bounded.
class CClient {
public:
    explicit CClient(int port);
    bool handshake();
    // connect (app), answers read up to its "_result".
    bool connect(const std::string& app, std::vector<Got>* seen = nullptr);
    // createStream; the stream id answered, 0 when none.
    uint32_t createStream();
    bool play(const std::string& name, double start = -2.0);
    bool publish(const std::string& name);
    bool pause(bool on, double positionMs = 0);
    bool seek(double positionMs);
    bool sendTag(const RtmpPeer::FlvTag& tag);
    bool sendRaw(const std::vector<uint8_t>& bytes);
    bool sendChunkSize(uint32_t size);
    bool sendWinAck(uint32_t size);
    // An acknowledgement with this body (4 bytes when well formed).
    bool sendAck(const std::vector<uint8_t>& body);
    bool sendUserControl(uint16_t type);
    bool sendCommand(const std::string& name, std::initializer_list<Variant> args);
    // The next unit; false on close or time-out.
    bool next(Got& got, int timeoutMs = 10000);
    // Reads until a unit for which pick is true (collected into seen).
    template <class Pick>
    bool until(Pick pick, std::vector<Got>* seen = nullptr, int timeoutMs = 10000);
    // True once the server has closed the connection (bounded).
    bool closedWithin(int timeoutMs);
    int fd() const { return m_fd; }
    uint32_t streamId() const { return m_streamId; }

private:
    int m_fd;
    RtmpPeer::CWire m_wire;
    Ostrel::Flumen::CRtmpReqParser m_codec;
    double m_transaction = 1;
    uint32_t m_streamId = 1;
};

template <class Pick>
bool CClient::until(Pick pick, std::vector<Got>* seen, int timeoutMs)
{
    Got got;
    while (next(got, timeoutMs)) {
        const bool done = pick(got);
        if (seen) seen->push_back(got);
        if (done) return true;
    }
    return false;
}

} // namespace RtmpServerTest
