#pragma once

#include "Corsa/IMediaAdapter.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// States of one medium in the RTMP media adapter.
namespace RtmpAdapterState {
inline constexpr uint32_t idle = 0;         // nothing passed yet
inline constexpr uint32_t headerPassed = 1; // first sequence header out, waiting for media
inline constexpr uint32_t shorten = 2;      // a repeated header was swallowed
inline constexpr uint32_t streaming = 3;
} // namespace RtmpAdapterState

// Between the RTMP transformat and the connection: passes each medium's
// first sequence header, swallows the ones the transformat repeats later
// (a player must not be reset mid-stream) and turns the format-0 header of
// the media message after such a header into format 1. Holds one packet
// between put and get.
class FLUMEN_INTERNAL CRtmpMediaAdapter : public Corsa::IMediaAdapter, public Corsa::IMediaAdapterPassing {
public:
    static constexpr size_t format0HeaderSize = 12;

    CRtmpMediaAdapter();
    ~CRtmpMediaAdapter() override;

    int setParameter(Corsa::IMediaAdapterParameter* param) override;
    int put(int index, Corsa::CMediaFrame& frame) override;
    int get(int index, Corsa::CMediaFrame& out) override;
    Corsa::IMediaAdapterParameter* getParam() override { return nullptr; }
    void destroy() override;
    // A streaming medium's media messages; never a sequence header.
    uint32_t passesUnchanged(bool video) const override;

    uint32_t videoState() const { return m_videoState; }
    uint32_t audioState() const { return m_audioState; }

private:
    Corsa::CMediaFrame m_pending;
    uint32_t m_videoState = RtmpAdapterState::idle;
    uint32_t m_audioState = RtmpAdapterState::idle;
};

} // namespace Ostrel::Flumen
