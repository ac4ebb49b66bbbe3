#pragma once
// The answer the connection manager gives, without making a session, to a
// request that arrives while every session place is taken (or too many
// ended sessions still wait to go): the protocol's own 503 refusal, once
// the request head is whole, so that the player reads a refusal instead of
// a reset.

#include "Flumen/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Tessel {
class CSock;
}

namespace Ostrel::Flumen::HttpOxOverLimit {

// Bytes of a request head read for a refusal; more ends the connection.
inline constexpr size_t maxHeadBytes = 8192;
// How long the refusal may take to leave (microseconds).
inline constexpr long sendTimeoutUs = 200000;

// Whether text holds a whole request head.
FLUMEN_INTERNAL bool headComplete(std::string_view text);
// The 503 reply to request, with its Cseq, and the body
// "OffLine: OverFlowMaxConnect".
FLUMEN_INTERNAL std::string reply(const std::string& request);
// Writes that reply on a stream socket within sendTimeoutUs; false when it
// could not (not a stream, or the write failed).
FLUMEN_INTERNAL bool send(Tessel::CSock* sock, const std::string& request);

} // namespace Ostrel::Flumen::HttpOxOverLimit
