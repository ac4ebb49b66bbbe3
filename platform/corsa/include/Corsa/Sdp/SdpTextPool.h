#pragma once
// One copy of each SDP text for all its holders: every viewer of a channel
// stream keeps the same description for as long as it plays, and a copy per
// viewer would be a good part of what a viewer costs.

#include <memory>
#include <string>

namespace Corsa {

// The pooled copy of `text`: the same object for equal texts while any
// holder keeps one; a text nobody holds any more leaves the pool. Safe from
// any thread.
std::shared_ptr<const std::string> shareSdpText(const std::string& text);

}  // namespace Corsa
