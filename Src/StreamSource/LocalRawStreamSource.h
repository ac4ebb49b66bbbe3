#pragma once

#include "StreamSource/LocalVodStreamSource.h"

namespace Ostrel::Flumen {

// A recording played as an opaque byte stream: the host reader's packets go
// to the session unparsed, as one video track named "RAW" (media index 0),
// each marked as a key frame. No probe, no stream modifier, no frame dump;
// the SDP is fixed and reported from init.
class FLUMEN_INTERNAL CLocalRawStreamSource : public CLocalVodStreamSource {
public:
    explicit CLocalRawStreamSource(const char* content);
    ~CLocalRawStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int limit(const int64_t& begin, const int64_t& end) override;
    using CLocalVodStreamSource::limit;

protected:
    Stream::IStreamSource::FrameProc hostFrameProc() override;

private:
    void handle_frame(const Stream::CMediaFrame& packet);
    void build_raw_sdp();
};

} // namespace Ostrel::Flumen
