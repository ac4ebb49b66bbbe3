// STUN decoder, its integrity and fingerprint checks, and the ICE-lite
// responder that answers what passes. Input: one datagram.

#include "WebRtc/Protocol/Stun/RtcStun.h"
#include "WebRtc/Protocol/Stun/RtcStunPacket.h"

#include <cstddef>
#include <cstdint>

using namespace Ostrel::Flumen;

namespace {
struct Discard : IRtcStunCallback {
    int on_stun_send(const char*, unsigned len) override { return static_cast<int>(len); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 65535) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  CRtcStunPacket packet;
  if (packet.decode(bytes, static_cast<int>(size)) == 0) {
    packet.verify_integrity("srvpassword0123456789abcdefghijk");
    packet.verify_fingerprint();
  }
  Discard sink;
  CRtcStun stun(&sink);
  stun.set_ice_info(packet.get_username(), "pw");
  const unsigned char v6[16] = {0x20, 0x01};
  stun.set_peer_address(v6, 16, 5000, RtcStunFamily::ipv6);
  stun.on_stun(bytes, static_cast<int>(size));
  return 0;
}
