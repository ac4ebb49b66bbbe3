#pragma once

#include "Flumen/Export.h"
#include "Flumen/UdpTransmit.h"

namespace Ostrel::Flumen {

class CUdpTransmitImpl;

// Splits the host's media entries into a video and an audio stream (or one
// stream for everything) and routes frames and settings to them.
class FLUMEN_INTERNAL CUdpTransmit : public IUdpTransmit {
public:
    static constexpr int maxMediaPerStream = 12;

    CUdpTransmit();

    void destroy() override;
    Fundus::CVersion getVersion() override;
    int init(InitInfo& info) override;
    int setConfig(int id, const void* opt, int len) override;
    int put(Corsa::CMediaFrame& frame, const char* ip, int port) override;
    int put(Corsa::CMediaFrame& frame) override;
    int close() override;

    // For tests: the streams.
    CUdpTransmitImpl* videoImpl() const { return m_videoImpl; }
    CUdpTransmitImpl* audioImpl() const { return m_audioImpl; }
    bool singleMode() const { return m_single; }

private:
    ~CUdpTransmit() override;

    CUdpTransmitImpl* m_videoImpl = nullptr;
    CUdpTransmitImpl* m_audioImpl = nullptr;
    bool m_single = false;
};

} // namespace Ostrel::Flumen
