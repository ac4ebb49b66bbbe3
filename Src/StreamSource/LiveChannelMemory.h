#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

// What the sources of one stream of one local channel have last seen from
// its encoders: the last video key frame (with its parameter sets) and the
// last frame of each audio encoder. A source that joins a channel already
// playing describes the stream from these at once instead of waiting for
// the encoder's next key frame. The memory lives while a source of the
// stream holds it, so a channel nobody watches keeps nothing.
class FLUMEN_INTERNAL CLiveChannelMemory {
public:
    // The memory of (channel, stream), made on first use.
    static std::shared_ptr<CLiveChannelMemory> of(int channel, int subtype);

    void noteKeyFrame(const Corsa::CMediaFrame& frame);
    // Cheap for an audio encoder already known: only its first frame, and a
    // frame that announces a new format, take the lock.
    void noteAudio(int audioChannel, const Corsa::CMediaFrame& frame);
    // The encoding changed: what is held describes the old one.
    void forget();

    // The frames to describe the stream from, the key frame first; empty
    // while no key frame is known.
    std::vector<std::pair<bool, Corsa::CMediaFrame>> describing();

    static constexpr int maxAudioChannels = 32;

private:
    std::mutex m_mutex;
    Corsa::CMediaFrame m_key;
    std::map<int, Corsa::CMediaFrame> m_audio;
    std::atomic<uint32_t> m_audioKnown{0}; // a bit per audio channel held in m_audio
};

} // namespace Ostrel::Flumen
