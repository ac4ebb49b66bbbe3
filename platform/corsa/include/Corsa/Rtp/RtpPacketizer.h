#pragma once
// RTP senders: one packetizer per track turns whole frames into packets of
// at most getMaxPacketSize() bytes (header included) and hands each packet
// to a sink. The packet bytes are valid only during the sink call. Or the
// packets are built straight into the caller's memory (packetizeInto), so
// that a frame's bytes are copied once on their way to the wire.
// A packetizer belongs to its track's sender and is used from one thread at
// a time; it keeps the sequence number, SSRC and the counts for RTCP.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Corsa {

using RtpPacketSink = std::function<void(std::span<const uint8_t> packet)>;

// Memory a packetizer builds its packets in, one behind the other.
class IRtpPacketArea {
public:
  virtual ~IRtpPacketArea() = default;
  // Room for the next packet, at least size bytes; null when there is none.
  // A room asked for and not put is given again by the next call. The
  // packetizer asks for CRtpPacketizer::copySlack bytes more than the
  // packet can take: a search that copies NAL units may write that far
  // past the packet.
  virtual uint8_t* room(size_t size) = 0;
  // The packet built in the last room is size bytes long.
  virtual void put(size_t size) = 0;
  // The packet just put ends with size bytes copied unchanged from source,
  // bytes of the frame being packetized: an area that keeps packets
  // pointing into the frame may leave them there. Called only for packets
  // whose last bytes are one such run, by the packetizers that know it.
  virtual void putTail(const uint8_t* source, size_t size)
  {
    (void)source;
    (void)size;
  }
};

class CRtpPacketizer {
public:
  static constexpr size_t minPacketSize = 64;
  static constexpr size_t maxPacketLimit = 65507;  // largest UDP payload
  // Bytes behind a packet that building it may write (and the packet
  // behind it overwrites).
  static constexpr size_t copySlack = 160;

  CRtpPacketizer(uint8_t payloadType, uint32_t clockRate);
  virtual ~CRtpPacketizer() = default;
  CRtpPacketizer(const CRtpPacketizer&) = delete;
  CRtpPacketizer& operator=(const CRtpPacketizer&) = delete;

  // One frame (access unit, audio frame, private frame) at an RTP time.
  // 0 on success, -1 for a frame this packing cannot carry.
  virtual int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) = 0;
  // The same packets, built in the area; -1 as above or when the area had
  // no room (what it was given of the frame is then not to be sent).
  int packetizeInto(std::span<const uint8_t> frame, uint32_t timestamp, IRtpPacketArea& area);

  // Sizes outside [minPacketSize, maxPacketLimit] are refused (-1).
  int setMaxPacketSize(size_t size);
  size_t getMaxPacketSize() const { return m_maxPacket; }
  void setSsrc(uint32_t ssrc) { m_ssrc = ssrc; }
  uint32_t getSsrc() const { return m_ssrc; }
  void setSequence(uint16_t next) { m_sequence = next; }
  uint16_t getSequence() const { return m_sequence; }  // of the next packet
  uint8_t getPayloadType() const { return m_payloadType; }
  void setPayloadType(uint8_t pt) { m_payloadType = pt & 0x7F; }
  uint32_t getClockRate() const { return m_clockRate; }

  // Sender statistics for RTCP sender reports.
  uint32_t getPacketCount() const { return m_packets; }
  uint32_t getOctetCount() const { return m_octets; }
  uint32_t getLastTimestamp() const { return m_lastTimestamp; }
  bool hasSent() const { return m_packets > 0; }

  // Media time in milliseconds to this track's clock.
  uint32_t timestampFromMs(int64_t ms) const;

protected:
  // Payload area of the next packet, room for maxPayload() + copySlack
  // bytes; asked for again before each packet (in an area every packet has
  // its own).
  uint8_t* payload();
  size_t maxPayload() const { return m_maxPacket - 12; }
  void send(size_t payloadSize, bool marker, uint32_t timestamp, const RtpPacketSink& sink);
  // The same for a packet whose payload ends with tail[0, tailSize) of the frame.
  void send(size_t payloadSize, bool marker, uint32_t timestamp, const RtpPacketSink& sink, const uint8_t* tail,
            size_t tailSize);

private:
  uint8_t m_payloadType;
  uint32_t m_clockRate;
  size_t m_maxPacket = 1460;
  uint32_t m_ssrc;
  uint16_t m_sequence;
  uint32_t m_packets = 0;
  uint32_t m_octets = 0;
  uint32_t m_lastTimestamp = 0;
  std::vector<uint8_t> m_packet;
  IRtpPacketArea* m_area = nullptr;  // during packetizeInto
  uint8_t* m_current = nullptr;      // the packet being built in it
  bool m_areaFull = false;
};

// H.264 (RFC 6184, packetization-mode 1): an Annex-B access unit in; single
// NAL unit packets, STAP-A for runs of small units, FU-A for large ones.
class CRtpH264Packetizer : public CRtpPacketizer {
public:
  explicit CRtpH264Packetizer(uint8_t payloadType = 96) : CRtpPacketizer(payloadType, 90000) {}
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
};

// H.265 (RFC 7798, no DONL): aggregation packets and fragmentation units.
class CRtpH265Packetizer : public CRtpPacketizer {
public:
  explicit CRtpH265Packetizer(uint8_t payloadType = 98) : CRtpPacketizer(payloadType, 90000) {}
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
};

// AAC (RFC 3640 mpeg4-generic, mode AAC-hbr: sizelength 13, indexlength 3,
// indexdeltalength 3). Takes raw access units or ADTS frames; several ADTS
// frames in one input are consecutive access units of 1024 samples.
class CRtpAacPacketizer : public CRtpPacketizer {
public:
  CRtpAacPacketizer(uint8_t payloadType, uint32_t sampleRate) : CRtpPacketizer(payloadType, sampleRate) {}
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
};

// Sample-based audio (RFC 3551): G.711 (PCMU / PCMA), G.726 (bitsPerSample
// 2..5) and L16 (16, samples given in host order, sent big-endian). Long
// frames are cut on sample boundaries with the time stamp advanced.
class CRtpAudioPacketizer : public CRtpPacketizer {
public:
  CRtpAudioPacketizer(uint8_t payloadType, uint32_t sampleRate, int bitsPerSample, int channels = 1);
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
  // At most this many samples per packet (0: as many as fit).
  void setMaxSamples(size_t samples) { m_maxSamples = samples; }

private:
  int m_bits;
  int m_channels;
  size_t m_maxSamples = 0;
};

// Frames cut into consecutive payloads with the marker on the last one:
// MPEG-4 visual (RFC 6416) and private frames over RTP.
class CRtpFragmentPacketizer : public CRtpPacketizer {
public:
  CRtpFragmentPacketizer(uint8_t payloadType, uint32_t clockRate = 90000) : CRtpPacketizer(payloadType, clockRate) {}
  int packetize(std::span<const uint8_t> frame, uint32_t timestamp, const RtpPacketSink& sink) override;
};

}  // namespace Corsa
