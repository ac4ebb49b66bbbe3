// The a=candidate grammar of the ICE wrapper and the conversion of a parsed
// candidate into the peer-to-peer components' candidate set.
// Input: one candidate line.

#include "WebRtc/Protocol/Ice/RtcIce.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096) return 0;
  static CRtcIce* ice = CRtcIce::create(0);
  RtcCandidate candidate;
  if (ice->parse_candidate(std::string(reinterpret_cast<const char*>(data), size), candidate) == 0) {
    Vimen::IceCandidateSet set{};
    ice->convert_candidate("u", "p", {candidate}, set);
    std::vector<std::string> lines;
    ice->gen_str_candidate({candidate}, lines);
  }
  return 0;
}
