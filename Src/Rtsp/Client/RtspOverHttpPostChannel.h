#pragma once

#include "Corsa/Session/TransportChannel.h"
#include "Flumen/Export.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Ostrel::Flumen {

// The media session's transport while a tunnelled session talks back on
// its POST connection: received media still comes from the GET connection's
// interleaved channel (every receive-side call goes there), while each
// interleaved block the media session sends is handed, whole, to the
// writer, which base64-encodes it onto the POST connection.
class FLUMEN_INTERNAL CRtspOverHttpPostChannel : public Corsa::CTransportChannel {
public:
    // bytes, length -> < 0 when the POST connection failed.
    using Writer = std::function<int(const uint8_t*, size_t)>;

    CRtspOverHttpPostChannel(Corsa::CTransportChannel& get, Writer writer);

    int setTransStrategyProcessor(Corsa::CTransportStrategy* strategy) override;
    int setMediaAdapter(const Memory::TSharedPtr<Corsa::IMediaAdapter>& adapter) override;
    int getKind() const override { return kindInterleave; }
    int sendMedia(int ch, const Corsa::CMediaFrame& frame, int flag) override;
    int sendUnit(Corsa::SendUnit&& unit) override;
    void setEngineSink(const Corsa::ChannelMediaProc& sink) override;
    // Owned by the tunnel session, which deletes it; nothing to do here.
    int destroy() override { return 0; }

private:
    Corsa::CTransportChannel& m_get;
    Writer m_writer;
};

} // namespace Ostrel::Flumen
