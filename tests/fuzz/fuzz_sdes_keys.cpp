// The client's SDES key reader over arbitrary SDP texts (the "crypto"
// attributes of a DESCRIBE answer) and single attribute values.
#include "Encrypt/KeyExchange/SdesClientKey.h"

#include "Corsa/SrtpKeyConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string text(reinterpret_cast<const char*>(data), size);
  SrtpKeyEntry entry;
  CSdesClientKey::parseCryptoLine(text, entry);
  CSdesClientKey keys;
  int keyed = 0;
  if (keys.parseKeyExchange(text.c_str(), static_cast<int>(text.size())) == 0) {
    for (int track = 0; track < kSrtpEntryCount; ++track) {
      Corsa::SrtpKeyConfig config{};
      config.trackIndex = track;
      keyed += keys.getKeyConfig(&config, static_cast<int>(sizeof config)) == 0;
    }
  }
  return keyed > kSrtpEntryCount ? 1 : 0;
}
