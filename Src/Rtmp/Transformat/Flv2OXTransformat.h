#pragma once

#include "Corsa/ITransformat.h"
#include "Flumen/Export.h"
#include "Rtmp/Transformat/FlvParser.h"

#include <memory>

namespace Ostrel::Flumen {

// Received FLV tags (one per putPacket) to private frames: video on media
// index 0, audio on 1 or 5. setParameter must come first (it makes the
// parsers); then per tag putPacket and getPacket on the same index.
class FLUMEN_INTERNAL CFlv2OXTransformat : public Corsa::ITransformat {
public:
    static constexpr int maxMediaIndex = 7;

    CFlv2OXTransformat(int sourceType, int destinationType);
    ~CFlv2OXTransformat() override;

    int setParameter(const Corsa::TransformatParameterEx* param) override;
    int putPacket(int track, Corsa::CMediaFrame& frame) override;
    int getPacket(int track, Corsa::CMediaFrame& out) override;
    void destroy() override { delete this; }

private:
    std::unique_ptr<CFLVParser> m_videoParser;
    std::unique_ptr<CFLVParser> m_audioParser;
};

} // namespace Ostrel::Flumen
