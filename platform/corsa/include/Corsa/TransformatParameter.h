#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corsa {

// Fixed-size event / SDP record (kept byte-exact: hosts and sources fill it
// in place).
// The first field of a parameter record. With an SDP: how its media map to
// tracks (sending or receiving media by their URL's track id, every medium
// by its index, every medium by its URL's track id). With a source's error
// event: what the text carries (a user code, a user detail, or a user
// detail after which the session goes off line at once).
enum TransformatParameterKind : int32_t {
    paramSdpDirectedUrlTracks = 0,
    paramSdpIndexTracks = 1,
    paramSdpUrlTracks = 2,
    paramUserDefCode = 4,
    paramUserDefDetail = 6,
    paramUserDefDetailEx = 8,
};

struct TransformatParameter {
    static constexpr int textCapacity = 5120; // at most 5119 characters and NUL

    int32_t type;              // @0    kind / sub-code
    char text[textCapacity];   // @4    SDP, error text or notice
    int32_t a;                 // @5124
    int32_t b;                 // @5128 flag / change number
    uint64_t c;                // @5136 pointer slot (e.g. SliceInfo*)
    int64_t d;                 // @5144 time, -1 = absent

    // Zeroed record with d = -1.
    TransformatParameter();
    // Copies text (cut to 5119 characters); false when it had to be cut.
    bool setText(const char* value);
    bool setText(const std::string& value);
};

static_assert(sizeof(TransformatParameter) == 5152);
static_assert(offsetof(TransformatParameter, text) == 4);
static_assert(offsetof(TransformatParameter, a) == 5124);
static_assert(offsetof(TransformatParameter, b) == 5128);
static_assert(offsetof(TransformatParameter, c) == 5136);
static_assert(offsetof(TransformatParameter, d) == 5144);

// The record the engine and observers pass around; holds the text as a string.
struct TransformatParameterEx {
    int32_t type = 0;
    std::string text;
    uint32_t a = 0;
    uint32_t b = 0;  // change number
    uint64_t c = 0;  // pointer slot (e.g. SliceInfo*)
    uint64_t d = ~0ull; // time, all ones = absent
    uint8_t realSdp = 1; // 1 unless the text contains "realsdp:false"
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint8_t reserved3 = 0;
    uint64_t reserved4 = 0;
    uint8_t reserved5 = 0;

    TransformatParameterEx() = default;
    // From the fixed record; realSdp follows the text.
    explicit TransformatParameterEx(const TransformatParameter& p);

    // 1 unless text contains "realsdp:false".
    static uint8_t realSdpOf(const std::string& text);
};

} // namespace Corsa
