#include "HeapKeeper.h"

#include "Memory/HeapRelease.h"

#include <event2/event.h>

namespace Tessel::Detail {

namespace {

// Often enough that memory comes back soon after an attack or a crowd ends,
// seldom enough that the walk of the free lists costs nothing to speak of.
constexpr long checkPeriodSeconds = 5;

void onCheck(int, short, void*) { Memory::HeapRelease::releaseIfWorthIt(); }

} // namespace

void startHeapKeeper(event_base* base)
{
    event* check = event_new(base, -1, EV_PERSIST, &onCheck, nullptr);
    if (!check)
        return; // without it memory is only kept longer, nothing fails
    const timeval period{checkPeriodSeconds, 0};
    event_add(check, &period);
}

} // namespace Tessel::Detail
