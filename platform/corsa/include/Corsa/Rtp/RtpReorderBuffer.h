#pragma once
// Receive-side reorder window: packets are held until the missing ones
// arrive or the window is full, then handed on in sequence order. Late
// and duplicate packets are dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace Corsa {

class CRtpReorderBuffer {
public:
  // lostBefore: packets between the previous one handed on and this one are gone.
  using Deliver = std::function<void(std::span<const uint8_t> packet, bool lostBefore)>;

  static constexpr size_t maxWindow = 1024;
  // window 0 or 1: nothing is held, gaps are reported at once.
  explicit CRtpReorderBuffer(size_t window = 0) { setWindow(window); }
  void setWindow(size_t window) { m_window = window > maxWindow ? maxWindow : window; }
  size_t getWindow() const { return m_window; }

  // A held packet waits at most this long for the ones missing before it
  // (0: only the window size bounds the wait). Checked by push and poll.
  void setMaxDelayUs(uint64_t us) { m_maxDelayUs = us; }

  // Packets shorter than an RTP header are ignored. nowUs: arrival time.
  void push(std::span<const uint8_t> packet, const Deliver& out, uint64_t nowUs = 0);
  // The packet that push would hand on at once with nothing lost before it
  // (the one expected next, nothing held, no restart or gap to report): it
  // is counted as handed on, and the caller hands it on itself. False, and
  // nothing changed, for any other packet: that one goes through push.
  bool takeInOrder(uint16_t sequence)
  {
    if (!m_started || m_discontinuity || !m_held.empty() || static_cast<uint16_t>(m_next) != sequence)
      return false;
    ++m_next;
    return true;
  }
  // Hands on what has waited longer than the maximum delay.
  void poll(uint64_t nowUs, const Deliver& out);
  void flush(const Deliver& out);
  void reset();

  uint32_t getLost() const { return m_lost; }
  uint32_t getLate() const { return m_late; }
  size_t getHeld() const { return m_held.size(); }

private:
  void deliverFrom(uint64_t seq, std::span<const uint8_t> packet, const Deliver& out);
  void drain(const Deliver& out);

  size_t m_window = 0;
  bool m_started = false;
  uint64_t m_next = 0;  // extended sequence number expected next
  bool m_haveProbation = false;
  bool m_discontinuity = false;
  uint16_t m_probation = 0;
  struct Held {
    std::vector<uint8_t> bytes;
    uint64_t arrivalUs;
  };
  std::map<uint64_t, Held> m_held;
  uint64_t m_maxDelayUs = 0;
  uint32_t m_lost = 0;
  uint32_t m_late = 0;
};

}  // namespace Corsa
