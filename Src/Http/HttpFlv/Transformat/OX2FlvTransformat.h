#pragma once

#include "Corsa/ITransformat.h"
#include "Flumen/Export.h"
#include "Http/HttpFlv/Transformat/Frame2Flv.h"

#include <cstdint>
#include <memory>

namespace Ostrel::Flumen {

// Private frames of a live stream to whole FLV tags, one tag per frame
// (putPacket, then getPacket). The output carries only the tag bytes: the
// caller takes type and time stamps from the input frame. One media
// session drives it from one thread.
class FLUMEN_INTERNAL COX2FlvTransformat : public Corsa::ITransformat {
public:
    static constexpr uint32_t videoNone = 7;
    static constexpr uint32_t audioNone = 5;

    COX2FlvTransformat(uint32_t sourceType, uint32_t destinationType);
    ~COX2FlvTransformat() override;

    int setParameter(const Corsa::TransformatParameterEx* param) override;
    int putPacket(int mediaIndex, Corsa::CMediaFrame& frame) override;
    int getPacket(int mediaIndex, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }
    // The session sets the packet size on every converter; FLV tags have none.
    int setOption(const char*, const void*, int) override { return 0; }

    uint32_t videoType() const { return m_videoType; }
    uint32_t audioType() const { return m_audioType; }
    uint32_t sampleRate() const { return m_sampleRate; }

private:
    Corsa::CMediaFrame m_frame;
    std::unique_ptr<CFrame2Flv> m_flv;
    uint32_t m_sampleRate = 0;
    uint32_t m_frameRate = 0;
    uint32_t m_videoType = videoNone;
    uint32_t m_audioType = audioNone;
};

} // namespace Ostrel::Flumen
