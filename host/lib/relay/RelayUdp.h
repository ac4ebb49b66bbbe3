#pragma once

#include "device/HostFrame.h"

#include <Component/ComPtr.h>
#include <Flumen/SdpMaker.h>
#include <Flumen/UdpTransmit.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Host {

class CDevice;
class CLiveStream;

// One enabled entry of the "RelayUdp" table:
//   {"Enable": true, "Channel": 1, "Address": "127.0.0.1", "Port": 5004}
// sends the channel's main-stream video as RTP (payload type 96) to
// Address:Port, its audio (payload type 97) to Address:Port+2, and writes the
// SDP a receiver needs to <config>/relay-CHANNEL.sdp.
struct RelayUdpEntry {
    int channel = 0; // from 1
    std::string address;
    int port = 0;
};

bool parseRelayUdpEntry(const Json::Value& value, RelayUdpEntry& entry, bool& enabled, std::string& why);

class CRelayUdp {
public:
    CRelayUdp(const RelayUdpEntry& entry, std::string sdpPath);
    ~CRelayUdp();
    CRelayUdp(const CRelayUdp&) = delete;
    CRelayUdp& operator=(const CRelayUdp&) = delete;

    bool start(CLiveStream& stream, std::string& why);
    void stop();

private:
    void onFrame(const HostFrame& frame);
    // At the first key frame (after the first audio frame, when the channel
    // has audio): the transmitter's streams and the receiver's SDP.
    bool begin(Corsa::CMediaFrame& keyFrame);
    bool writeSdp();

    RelayUdpEntry m_entry;
    std::string m_sdpPath;
    CLiveStream* m_stream = nullptr;
    bool m_attached = false;
    Component::TComPtr<Ostrel::Flumen::IUdpTransmit> m_transmit;
    Ostrel::Flumen::VideoEncodeInfo m_video;
    Ostrel::Flumen::AudioEncodeInfo m_audio;
    Ostrel::Flumen::RtpPackConfig m_rtp;
    Ostrel::Flumen::RtpPackConfig m_audioRtp;
    Ostrel::Flumen::UdpSockInfo m_audioSock;
    bool m_wantAudio = false;
    int m_framesBeforeStart = 0;
    bool m_failed = false;
    std::atomic<bool> m_sdpWritten{false};
};

// The senders of the enabled "RelayUdp" entries; bad entries are logged and left out.
class CRelayUdps {
public:
    void start(CDevice& device, const std::string& configFolder);
    void stop();

private:
    std::vector<std::unique_ptr<CRelayUdp>> m_senders;
};

} // namespace Host
