#pragma once

struct event_base;

namespace Tessel::Detail {

// Every few seconds, on one reactor thread, gives the allocator's free pages
// back to the system once a peak of connections has passed (see
// Memory/HeapRelease.h). Started once with the reactor; lives as long as the
// process, as the loops do.
void startHeapKeeper(event_base* base);

} // namespace Tessel::Detail
