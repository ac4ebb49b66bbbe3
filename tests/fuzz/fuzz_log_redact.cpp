// The log redaction over arbitrary peer text: it must never fail, and what
// it gives must never start a log line of its own nor carry a control byte.
#include "Util/LogRedact.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Ostrel::Flumen;

namespace {

void check(const std::string& out, bool keepLines)
{
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '\n') {
      if (!keepLines || (i + 1 < out.size() && out[i + 1] != '\t'))
        std::abort();
    } else if (c == '\r') {
      if (!keepLines || i + 1 >= out.size() || out[i + 1] != '\n')
        std::abort();
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  LogRedactOptions lines;
  lines.maxLength = 1u << 20;
  check(redactForLog(text, lines), true);
  LogRedactOptions talk;
  talk.maskInlineAuthorization = true;
  talk.keepLineBreaks = false;
  check(redactForLog(text, talk), false);
  check(redactUrlForLog(text), false);
  check(redactHeaderValueForLog("Authorization", text), false);
  return 0;
}
