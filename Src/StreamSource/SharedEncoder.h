#pragma once
// One reference to each of the host's encoders for all the live sources
// that use it. Every viewer of a channel stream has its own local live
// source, and each looked its encoder up on its own: a login of its own
// (a client record, its place in the client tables) per viewer, for an
// encoder the host makes once per stream and hands to everyone alike.
// The sources of one encoder now hold one reference and one login between
// them; the last one to let go releases both.

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Media/IDevAudioEnc.h"
#include "Media/IDevVideoEnc.h"

#include <memory>

namespace Ostrel::Flumen {

// A shared encoder reference; calls through -> make its login the current
// user, as a reference of one's own would.
template <class I>
class TSharedEncoder {
public:
    TSharedEncoder() = default;
    explicit TSharedEncoder(std::shared_ptr<const Component::TComPtr<I>> ref) : m_ref(std::move(ref)) {}

    I* operator->() const { return m_ref->operator->(); }
    I* get() const { return m_ref ? m_ref->get() : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    void reset() { m_ref.reset(); }
    // How many sources hold this reference now (for tests and dumps).
    long holders() const { return m_ref.use_count(); }

private:
    std::shared_ptr<const Component::TComPtr<I>> m_ref;
};

using SharedVideoEncoder = TSharedEncoder<Media::IDevVideoEnc>;
using SharedAudioEncoder = TSharedEncoder<Media::IDevAudioEnc>;

// The local host's video encoder of (channel, stream): the reference the
// other sources of that encoder hold when there is one, else a new look-up
// (empty when the host has no such encoder). Safe from any thread.
FLUMEN_INTERNAL SharedVideoEncoder shareVideoEncoder(int channel, int stream);
// The same for an audio encoder of (channel, stream type).
FLUMEN_INTERNAL SharedAudioEncoder shareAudioEncoder(int channel, int streamType);

} // namespace Ostrel::Flumen
