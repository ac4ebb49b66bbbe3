#pragma once
// RTP receivers: a depacketizer takes the packets of one track in sequence
// order (see CRtpReorderBuffer) and rebuilds whole frames. A frame ends at
// the marker bit or when the time stamp changes; a frame with packets lost
// or with malformed payloads is dropped unless setKeepDamaged(true).
// One depacketizer per received track, fed from one thread at a time; the
// frame handed to the sink is only valid during the call.

#include "Corsa/Codec/Aac.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Rtp/RtpPacket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

namespace Corsa {

struct RtpFrame {
  std::span<const uint8_t> data;  // valid only during the sink call
  uint32_t timestamp = 0;
  uint8_t payloadType = 0;
  uint32_t ssrc = 0;
  bool key = false;      // video: the frame holds an IDR / IRAP picture
  bool damaged = false;  // only with setKeepDamaged(true)
  // H.264 / H.265: the NAL units of data, each behind a 4-byte start code,
  // so that readers need not scan for them again; empty when not known.
  std::span<const std::span<const uint8_t>> units;
  // With setFrameStorage: the media frame data lies in, with the free room
  // asked for before and after it. The sink may move it out and keep it
  // (the bytes are then its own); null without frame storage.
  CMediaFrame* storage = nullptr;
};

using RtpFrameSink = std::function<void(const RtpFrame&)>;

class CRtpDepacketizer {
public:
  static constexpr size_t defaultMaxFrameSize = 8 * 1024 * 1024;

  virtual ~CRtpDepacketizer() = default;

  // One packet in order; lostBefore: packets just before it never came.
  // 0, or -1 when the payload was malformed (the frame is then damaged).
  int input(const RtpPacketView& packet, bool lostBefore, const RtpFrameSink& sink);
  // Parses and takes one packet as it comes (no reordering).
  int input(std::span<const uint8_t> packet, const RtpFrameSink& sink);
  // Emits or drops a frame still being assembled (end of stream).
  void flush(const RtpFrameSink& sink);

  void setKeepDamaged(bool keep) { m_keepDamaged = keep; }
  void setMaxFrameSize(size_t size) { m_maxFrame = size; }
  // Frames are put together in a media frame of their own with `front`
  // bytes free before the payload and `back` after it, so a reader can
  // put its own header and trailer around the bytes and keep the frame
  // without copying them (RtpFrame::storage). Only depacketizers that build
  // frames by appending alone accept it (H.264, H.265): false otherwise.
  bool setFrameStorage(size_t front, size_t back);

  uint32_t getFrameCount() const { return m_frames; }
  uint32_t getDroppedFrames() const { return m_dropped; }
  uint32_t getBadPackets() const { return m_badPackets; }

protected:
  // Appends payload bytes of the current frame, or emits frames itself.
  virtual int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) = 0;
  // Last look at a finished frame: may complete it, set key, mark damage.
  virtual void finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged) {}
  virtual void resetFrame() {}
  // Whether a gap in sequence numbers breaks the frame that follows it.
  virtual bool lossBreaksFrame() const { return true; }
  virtual bool buildsByAppend() const { return false; }

  bool append(const uint8_t* p, size_t n);
  // A 4-byte start code and the unit's first n bytes (more may follow by
  // append), its place remembered for RtpFrame::units.
  bool appendUnit(const uint8_t* p, size_t n);
  // Units put in front of the frame (each behind a start code), their
  // places remembered with the others.
  bool prependUnits(std::initializer_list<std::span<const uint8_t>> units);
  void emit(std::span<const uint8_t> data, uint32_t timestamp, bool key, const RtpFrameSink& sink);
  uint32_t currentTimestamp() const { return m_timestamp; }
  // The frame being put together (in m_frame, or in the frame storage).
  uint8_t* frameData()
  {
    if (!m_storageOn) return m_frame.data();
    return m_storeBase ? m_storeBase + m_front : nullptr;
  }
  size_t frameSize() const
  {
    if (!m_storageOn) return m_frame.size();
    return m_storeBase ? m_storeUsed - m_front : 0;
  }
  std::vector<uint8_t> m_frame;
  // Where each unit of the frame starts (behind its start code).
  std::vector<size_t> m_unitStarts;

private:
  void finish(const RtpFrameSink& sink);
  bool storageRoom(size_t n);
  void dropStorage();

  // Frame storage: on when m_storageOn; m_store holds m_front free bytes,
  // then the frame so far.
  bool m_storageOn = false;
  size_t m_front = 0;
  size_t m_back = 0;
  CMediaFrame m_store;
  // The storage of the last frame handed on, shared with its reader: made
  // the next frame's storage once the reader has let it go, instead of new
  // storage per frame.
  CMediaFrame m_recycle;
  // m_store's bytes, the bytes used (front room included) and its capacity,
  // kept here while a frame is put together: its size is set at the end.
  uint8_t* m_storeBase = nullptr;
  size_t m_storeUsed = 0;
  size_t m_storeCapacity = 0;
  size_t m_lastSize = 0;   // the last frame's size
  size_t m_lastGrown = 0;  // the last frame that outgrew its first storage
  bool m_grew = false;

  std::vector<std::span<const uint8_t>> m_units;

  bool m_keepDamaged = false;
  size_t m_maxFrame = defaultMaxFrameSize;
  bool m_pending = false;
  bool m_damaged = false;
  uint32_t m_timestamp = 0;
  bool m_haveSequence = false;
  uint16_t m_lastSequence = 0;
  uint8_t m_payloadType = 0;
  uint32_t m_ssrc = 0;
  uint32_t m_frames = 0;
  uint32_t m_dropped = 0;
  uint32_t m_badPackets = 0;
};

// H.264 (RFC 6184: single NAL unit, STAP-A, FU-A) to Annex-B access units
// with 4-byte start codes. Key frames get the last known SPS / PPS in
// front when they do not carry their own.
class CRtpH264Depacketizer : public CRtpDepacketizer {
public:
  // Parameter sets known beforehand (from the SDP), without start codes.
  void setParameterSets(std::span<const uint8_t> sps, std::span<const uint8_t> pps);

protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
  void finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged) override;
  void resetFrame() override;
  bool buildsByAppend() const override { return true; }

private:
  int appendNal(const uint8_t* p, size_t n);
  bool m_inFragment = false;
  uint8_t m_fragmentType = 0;
  bool m_sawSps = false, m_sawPps = false, m_sawIdr = false;
  std::vector<uint8_t> m_sps, m_pps;
};

// H.265 (RFC 7798 without DONL: single NAL unit, AP, FU).
class CRtpH265Depacketizer : public CRtpDepacketizer {
public:
  void setParameterSets(std::span<const uint8_t> vps, std::span<const uint8_t> sps, std::span<const uint8_t> pps);

protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
  void finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged) override;
  void resetFrame() override;
  bool buildsByAppend() const override { return true; }

private:
  int appendNal(const uint8_t* p, size_t n);
  bool m_inFragment = false;
  uint8_t m_fragmentType = 0;
  bool m_saw[3] = {};  // VPS, SPS, PPS in this frame
  bool m_sawIrap = false;
  std::vector<uint8_t> m_sets[3];
};

// AAC (RFC 3640 AAC-hbr by default) to one frame per access unit, each
// with an ADTS header unless setAdts(false).
class CRtpAacDepacketizer : public CRtpDepacketizer {
public:
  explicit CRtpAacDepacketizer(const AacConfig& config) : m_config(config) {}
  // fmtp sizelength / indexlength / indexdeltalength; -1 for bad values.
  int setAuHeaderLayout(int sizeLength, int indexLength, int indexDeltaLength);
  void setAdts(bool adts) { m_adts = adts; }

protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
  void finishFrame(std::vector<uint8_t>& frame, bool& key, bool& damaged) override;
  void resetFrame() override { m_expected = 0; }
  bool lossBreaksFrame() const override { return false; }

private:
  void emitUnit(std::span<const uint8_t> unit, uint32_t timestamp, const RtpFrameSink& sink);
  AacConfig m_config;
  int m_sizeLength = 13, m_indexLength = 3, m_indexDeltaLength = 3;
  bool m_adts = true;
  size_t m_expected = 0;  // size of the unit being reassembled from fragments
  std::vector<uint8_t> m_unit;
};

// Sample-based audio: every packet is one frame (L16 back to host order).
class CRtpAudioDepacketizer : public CRtpDepacketizer {
public:
  explicit CRtpAudioDepacketizer(int bitsPerSample) : m_bits(bitsPerSample) {}

protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
  bool lossBreaksFrame() const override { return false; }

private:
  int m_bits;
  std::vector<uint8_t> m_samples;
};

// Payloads joined up to the marker: MPEG-4 visual, private frames.
class CRtpFragmentDepacketizer : public CRtpDepacketizer {
protected:
  int depacketize(const RtpPacketView& packet, const RtpFrameSink& sink) override;
};

}  // namespace Corsa
