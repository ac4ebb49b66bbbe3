// The auth-parameter reader over Authorization and WWW-Authenticate values
// as clients and servers send them: every name the digest and basic code
// asks for, and the scheme word.
#include "AuthCenter/AuthParams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Ostrel::Flumen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const char* const names[] = {"username", "realm", "nonce", "uri", "response", "algorithm", "cnonce",
                                        "opaque", "qop", "nc", "stale", "domain", "", "n"};
    size_t sum = 0;
    std::string value;
    for (const char* name : names) {
        value.clear();
        if (readAuthParam(text, name, value))
            sum += value.size();
    }
    sum += authScheme(text).size();
    // The value's own text as a name: names with odd characters must not
    // confuse the reader either.
    if (size > 1)
        sum += readAuthParam(text, text.substr(0, size / 4), value) ? 1 : 0;
    sum += containsNoCase(text, "digest") + equalsNoCase(text, "Basic");
    asm volatile("" : : "r"(sum));
    return 0;
}
