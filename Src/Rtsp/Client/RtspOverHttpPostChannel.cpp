#include "Rtsp/Client/RtspOverHttpPostChannel.h"

#include <utility>

namespace Ostrel::Flumen {

CRtspOverHttpPostChannel::CRtspOverHttpPostChannel(Corsa::CTransportChannel& get, Writer writer)
    : m_get(get), m_writer(std::move(writer))
{
}

int CRtspOverHttpPostChannel::setTransStrategyProcessor(Corsa::CTransportStrategy* strategy)
{
    return m_get.setTransStrategyProcessor(strategy);
}

int CRtspOverHttpPostChannel::setMediaAdapter(const Memory::TSharedPtr<Corsa::IMediaAdapter>& adapter)
{
    return m_get.setMediaAdapter(adapter);
}

void CRtspOverHttpPostChannel::setEngineSink(const Corsa::ChannelMediaProc& sink) { m_get.setEngineSink(sink); }

int CRtspOverHttpPostChannel::sendMedia(int ch, const Corsa::CMediaFrame& frame, int flag)
{
    if (!frame.valid() || ch < 0 || ch > 255)
        return -1;
    std::vector<uint8_t> block;
    const size_t n = frame.size();
    if (frame.hasExtHead()) {
        const auto& head = frame.getExtHead();
        block.assign(head.getBuffer(), head.getBuffer() + head.size());
    } else if (flag == sendPrivateHead) {
        block = {'$', static_cast<uint8_t>(ch), static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                 static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    } else {
        if (n > 0xFFFF)
            return -1; // larger than an interleaved block can say
        block = {'$', static_cast<uint8_t>(ch), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    }
    block.insert(block.end(), frame.getBuffer(), frame.getBuffer() + n);
    return m_writer(block.data(), block.size()) < 0 ? -1 : 0;
}

int CRtspOverHttpPostChannel::sendUnit(Corsa::SendUnit&& unit)
{
    // One block, encoded by itself: the unit's head and ranges in order.
    std::vector<uint8_t> block(unit.head, unit.head + unit.headLen);
    block.reserve(unit.bytes());
    for (size_t i = 0; i < unit.segments.size(); ++i) {
        const Corsa::SendSegment& s = unit.segments[i];
        block.insert(block.end(), s.data, s.data + s.size);
    }
    if (block.empty())
        return 1;
    return m_writer(block.data(), block.size()) < 0 ? -1 : 1;
}

} // namespace Ostrel::Flumen
