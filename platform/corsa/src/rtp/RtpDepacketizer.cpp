#include "Corsa/Rtp/RtpDepacketizer.h"

#include <algorithm>
#include <cstring>

namespace Corsa {

namespace {
const uint8_t kStartCode[4] = {0, 0, 0, 1};
// Storage for a frame is never made smaller than this.
constexpr size_t kMinStorage = 4096;
}  // namespace

bool CRtpDepacketizer::setFrameStorage(size_t front, size_t back)
{
  if (!buildsByAppend() || front > 4096 || back > 4096) return false;
  m_storageOn = true;
  m_front = front;
  m_back = back;
  dropStorage();
  return true;
}

void CRtpDepacketizer::dropStorage()
{
  m_store.reset();
  m_storeBase = nullptr;
  m_storeUsed = 0;
  m_storeCapacity = 0;
}

bool CRtpDepacketizer::storageRoom(size_t n)
{
  const size_t need = m_front + frameSize() + n + m_back;
  if (m_storeBase && need <= m_storeCapacity) return true;
  size_t capacity;
  if (!m_storeBase) {
    // Frames of a stream are alike in size, but for the key frames: start
    // from the last one's size, and grow to the last large one's at once.
    capacity = std::max({need, kMinStorage, m_front + m_back + m_lastSize + m_lastSize / 4});
  } else {
    capacity = std::max({need, 2 * m_storeCapacity, m_front + m_back + m_lastGrown + m_lastGrown / 8});
    m_grew = true;
  }
  const size_t used = m_storeBase ? m_storeUsed : m_front;
  // The last frame's storage serves when the last frame would fit in it
  // again (frames of a stream differ by a few percent both ways: asking
  // for the headroom too would refuse it after every frame that was larger
  // than the one before), and it is not much larger than new storage
  // would be: a reader that keeps the frame in place takes none much larger
  // than the frame. While the reader still holds it, renew makes new
  // storage of the full size instead.
  const size_t fits = std::max(need, m_front + m_back + m_lastSize);
  if (!m_storeBase && m_recycle.valid() && m_recycle.capacity() >= fits && m_recycle.capacity() <= 2 * capacity) {
    if (!m_recycle.renew(fits, capacity)) return false;
    m_store = std::move(m_recycle);
  } else {
    m_recycle.reset();
    CMediaFrame larger(capacity);
    if (!larger.valid()) return false;
    if (m_storeBase && !larger.append(m_storeBase, m_storeUsed)) return false;
    m_store = std::move(larger);
  }
  m_storeBase = m_store.getBuffer();
  m_storeUsed = used;
  m_storeCapacity = m_store.capacity();
  return true;
}

bool CRtpDepacketizer::append(const uint8_t* p, size_t n)
{
  if (n > m_maxFrame || frameSize() > m_maxFrame - n) return false;
  if (!m_storageOn) {
    m_frame.insert(m_frame.end(), p, p + n);
    return true;
  }
  // Mostly the storage has room already (n is at most the frame limit, far
  // from wrapping the sum).
  const bool room = m_storeBase && m_storeUsed + n + m_back <= m_storeCapacity;
  if (!room && !storageRoom(n)) return false;
  if (n) std::memcpy(m_storeBase + m_storeUsed, p, n);
  m_storeUsed += n;
  return true;
}

bool CRtpDepacketizer::appendUnit(const uint8_t* p, size_t n)
{
  if (!append(kStartCode, 4)) return false;
  m_unitStarts.push_back(frameSize());
  return append(p, n);
}

bool CRtpDepacketizer::prependUnits(std::initializer_list<std::span<const uint8_t>> units)
{
  size_t head = 0;
  for (const auto& u : units) head += 4 + u.size();
  const size_t size = frameSize();
  if (head > m_maxFrame || size > m_maxFrame - head) return false;
  std::vector<size_t> starts;
  size_t at = 0;
  for (const auto& u : units) {
    starts.push_back(at + 4);
    at += 4 + u.size();
  }
  if (!m_storageOn) {
    m_frame.insert(m_frame.begin(), head, 0);
  } else {
    if (!storageRoom(head)) return false;
    m_storeUsed += head;
    std::memmove(frameData() + head, frameData(), size);
  }
  uint8_t* out = frameData();
  for (const auto& u : units) {
    std::memcpy(out, kStartCode, 4);
    if (!u.empty()) std::memcpy(out + 4, u.data(), u.size());
    out += 4 + u.size();
  }
  for (size_t& s : m_unitStarts) s += head;
  m_unitStarts.insert(m_unitStarts.begin(), starts.begin(), starts.end());
  return true;
}

void CRtpDepacketizer::emit(std::span<const uint8_t> data, uint32_t timestamp, bool key, const RtpFrameSink& sink)
{
  RtpFrame f;
  f.data = data;
  f.timestamp = timestamp;
  f.payloadType = m_payloadType;
  f.ssrc = m_ssrc;
  f.key = key;
  ++m_frames;
  sink(f);
}

void CRtpDepacketizer::finish(const RtpFrameSink& sink)
{
  bool key = false;
  bool damaged = m_damaged;
  if (frameSize() == 0) {
    if (damaged) ++m_dropped;  // nothing usable came at all
  } else {
    finishFrame(m_frame, key, damaged);
    const size_t size = frameSize();
    if (damaged && !m_keepDamaged) {
      ++m_dropped;
    } else {
      RtpFrame f;
      f.data = {frameData(), size};
      f.timestamp = m_timestamp;
      f.payloadType = m_payloadType;
      f.ssrc = m_ssrc;
      f.key = key;
      f.damaged = damaged;
      // A damaged frame may end inside a unit whose bytes never came.
      m_units.clear();
      if (!damaged && !m_unitStarts.empty() && m_unitStarts.back() <= size) {
        const uint8_t* base = frameData();
        for (size_t k = 0; k < m_unitStarts.size(); ++k) {
          size_t end = k + 1 < m_unitStarts.size() ? m_unitStarts[k + 1] - 4 : size;
          m_units.emplace_back(base + m_unitStarts[k], end - m_unitStarts[k]);
        }
        f.units = m_units;
      }
      // The frame's bytes are counted here as they come; the storage
      // learns its size once.
      if (m_storageOn && m_store.setSize(m_storeUsed)) {
        f.storage = &m_store;
        m_recycle = m_store;
      }
      ++m_frames;
      sink(f);
    }
    m_lastSize = size;
    if (m_grew) m_lastGrown = size;
  }
  m_frame.clear();
  // Whatever the sink left of the storage is not reused: the next frame
  // gets storage sized for it.
  dropStorage();
  m_grew = false;
  m_unitStarts.clear();
  m_pending = false;
  m_damaged = false;
  resetFrame();
}

int CRtpDepacketizer::input(const RtpPacketView& packet, bool lostBefore, const RtpFrameSink& sink)
{
  // Gaps the caller did not see (no reorder window in front) count as loss.
  if (m_haveSequence && packet.sequence != static_cast<uint16_t>(m_lastSequence + 1)) lostBefore = true;
  m_haveSequence = true;
  m_lastSequence = packet.sequence;
  if (m_pending && packet.timestamp != m_timestamp) finish(sink);  // its marker was lost
  // The missing packets belong to the frame in progress or to the start of
  // this one; either way the frame being assembled is incomplete.
  if (lostBefore && lossBreaksFrame()) m_damaged = true;
  m_pending = true;
  m_timestamp = packet.timestamp;
  m_payloadType = packet.payloadType;
  m_ssrc = packet.ssrc;
  int r = depacketize(packet, sink);
  if (r < 0) {
    ++m_badPackets;
    m_damaged = true;
  }
  if (packet.marker) finish(sink);
  return r < 0 ? -1 : 0;
}

int CRtpDepacketizer::input(std::span<const uint8_t> bytes, const RtpFrameSink& sink)
{
  RtpPacketView v;
  if (!parseRtpPacket(bytes, v)) {
    ++m_badPackets;
    return -1;
  }
  return input(v, false, sink);
}

void CRtpDepacketizer::flush(const RtpFrameSink& sink)
{
  if (m_pending) finish(sink);
}

int CRtpFragmentDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink&)
{
  if (packet.payload.empty()) return 0;
  return append(packet.payload.data(), packet.payload.size()) ? 0 : -1;
}

int CRtpAudioDepacketizer::depacketize(const RtpPacketView& packet, const RtpFrameSink& sink)
{
  auto p = packet.payload;
  if (p.empty()) return 0;
  if (m_bits != 16) {
    emit(p, packet.timestamp, false, sink);
    return 0;
  }
  if (p.size() % 2) return -1;
  m_samples.resize(p.size());
  for (size_t i = 0; i < p.size(); i += 2) {
    uint16_t s = readBe16(p.data() + i);
    memcpy(m_samples.data() + i, &s, 2);
  }
  emit(m_samples, packet.timestamp, false, sink);
  return 0;
}

}  // namespace Corsa
