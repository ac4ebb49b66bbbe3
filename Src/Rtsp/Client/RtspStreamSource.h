#pragma once

#include "Flumen/Export.h"

#include "Corsa/MediaFrame.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Rtsp/RtspUrlParser.h"
#include "Stream/StreamSource.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace Ostrel::Flumen {

class CRtspClient;

// What a shared live source is found by.
struct RtspRealStreamKey {
    std::string url;
    std::string user;
    std::string password;
    bool operator==(const RtspRealStreamKey& other) const
    {
        return url == other.url && user == other.user && password == other.password;
    }
};

// A JSON option that is a whole number from 0 to 2^32-1.
FLUMEN_INTERNAL bool readUnsignedOption(const Json::Value& value, uint32_t& out);

// What both RTSP stream sources share: the consumers' frame procedures, the
// driver that pulls the stream, and the receive settings given to it.
//
// The first attached procedure starts the driver, the last detached one
// stops it; every frame the driver delivers goes to all procedures, and an
// empty frame tells them the stream failed or ended. Destruction empties the
// driver's frame callback, closes the driver (it goes on its reactor) and
// waits for a frame being handed on by another thread.
class FLUMEN_INTERNAL CRtspStreamSourceBase : public Stream::IStreamSource {
public:
    using FrameSignal = Fundus::TSignal1<const Stream::CMediaFrame&>;

    const std::string& url() const { return m_url; }
    // The driver, for the owner's tests; null when it could not be made.
    CRtspClient* driver() { return m_rtsp_client; }

    bool getTime(Fundus::CTime& time) override;

protected:
    CRtspStreamSourceBase(const std::string& url, const std::string& user, const std::string& password);
    ~CRtspStreamSourceBase() override;

    // Empties the driver's frame callback, closes the driver and waits for a
    // frame being handed on elsewhere; first thing in the destructors.
    void closeDriver();
    // The driver's receive-buffer value from the two sizes (UDP first).
    void giveRecvBuf();
    // "DisorderWindow" {"Type", "Value"} into the record; false when the
    // object lacks either member.
    bool readDisorderWindow(const Json::Value& value);
    // "SockRecvBufSize" into both sizes; a suspiciously small one logs the
    // two warnings (each "%p" then "%d"). Lock held.
    void takeRecvBufSize(const Json::Value& value, const char* firstWarning, const char* secondWarning);
    // The record to the driver unless its type is negative (logged); false
    // when there is no driver.
    struct DisorderWindow;
    bool giveDisorderWindow(const DisorderWindow& window);
    // The frame's packet to every procedure.
    void handOn(Corsa::CMediaFrame& frame);
    void enterCallback();
    void leaveCallback();

    FrameSignal m_signal{128};
    CRtspClient* m_rtsp_client = nullptr;
    std::string m_url, m_user, m_password;
    std::atomic<double> m_last_frame_time{0.0};
    uint32_t m_udp_recv_buf = 0;
    uint32_t m_tcp_recv_buf = 0;
    struct DisorderWindow {
        int32_t type;
        int32_t value;
        uint8_t zero[80];
    } m_disorder_window{};
    std::string m_extended_url;
    Fundus::CMutex m_mutex;
    std::atomic<bool> m_in_callback{false};
    std::atomic<std::thread::id> m_callback_thread{};
};

// A remote device's live channel, shared by all consumers of the same URL
// and credentials (RtspStreamSourceReal.cpp). States: 0 running or created,
// 1 failed, 3 stopped.
class FLUMEN_INTERNAL CRtspRealStream : public CRtspStreamSourceBase {
public:
    static constexpr int stateRunning = 0;
    static constexpr int stateFailed = 1;
    static constexpr int stateStopped = 3;

    explicit CRtspRealStream(const RtspRealStreamKey& key);

    void destroy() override;
    Fundus::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool pause() override { return false; }
    bool resume() override { return false; }
    bool setSpeed(float) override { return false; }
    bool seek(uint32_t, int) override { return false; }
    bool seekByTime(const Fundus::CTime&) override { return false; }
    bool stepFrame(uint32_t, bool) override { return false; }
    bool getSpeed(float& speed) override;
    bool getError(int& code) override;
    bool setOptions(const Json::Value& options) override;
    bool setIFrame() override;

    RtspRealStreamKey getKey() const { return m_key; }
    int state();
    const std::string& transport() const { return m_transport; }
    // Before the first start only (the remote device's "ServiceType").
    void setTransport(const std::string& transport) { m_transport = transport; }
    // The URL the driver gets at the next first start.
    std::string startUrl();

private:
    ~CRtspRealStream() override;
    void onFrame(int index, Corsa::CMediaFrame& frame);
    bool privateStreamCapable();

    RtspRealStreamKey m_key;
    int32_t m_channel = 0;
    int32_t m_stream_type = 0;
    std::string m_transport = "RtpOverRtsp";
    std::atomic<int32_t> m_state{stateRunning};
    bool m_multicast = false;
    bool m_private_packet = false;
    int32_t m_srtp_mode = CRtspUrlParser::srtpNone;
};

// A remote device's recording, one source per request
// (RtspStreamSourceFile.cpp). States: 0 idle or running, 1 failed.
class FLUMEN_INTERNAL CRtspFileStream : public CRtspStreamSourceBase {
public:
    static constexpr int stateIdle = 0;
    static constexpr int stateFailed = 1;

    CRtspFileStream(const std::string& url, const std::string& user, const std::string& password);

    void destroy() override;
    Fundus::CVersion getVersion() override;

    bool start(FrameProc proc) override;
    bool stop(FrameProc proc) override;
    bool pause() override;
    bool resume() override;
    bool setSpeed(float speed) override;
    bool seek(uint32_t pos, int flag) override;
    bool seekByTime(const Fundus::CTime& time) override;
    bool stepFrame(uint32_t, bool) override { return false; }
    bool getSpeed(float& speed) override;
    bool getError(int& code) override;
    bool setOptions(const Json::Value& options) override;
    bool seekBySeconds(int seconds, int flag) override;

    int state();

private:
    ~CRtspFileStream() override;
    void onFrame(int index, Corsa::CMediaFrame& frame);

    std::atomic<int32_t> m_state{stateIdle};
};

} // namespace Ostrel::Flumen
