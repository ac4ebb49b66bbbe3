#include "Corsa/Session/HandOutHoldings.h"

#include "Corsa/Session/SendBatch.h"
#include "Fundus/ThreadObject.h"
#include "Fundus/Time.h"

#include <algorithm>
#include <vector>

namespace Corsa {

namespace {

// The holdings taken in the thread's hand-out under way: a few (the frame
// of a packet, a packer's packing or two), looked through at each taking.
struct Taken {
    std::vector<IHandOutHolding*> holdings;
    uint64_t clockMs = 0; // 0: not read in this hand-out
};

Taken& taken() { return Fundus::TThreadObject<Taken>::get(); }

} // namespace

bool CHandOutHoldings::open() { return CSendBatch::isOpen(); }

void CHandOutHoldings::letGoAtEnd(IHandOutHolding& holding)
{
    auto& list = taken().holdings;
    if (std::find(list.begin(), list.end(), &holding) == list.end()) list.push_back(&holding);
}

uint64_t CHandOutHoldings::clockMs()
{
    // A reading is kept only inside a hand-out and forgotten at its end, so
    // one kept says the hand-out is open without asking the batch.
    auto& t = taken();
    if (t.clockMs != 0) return t.clockMs;
    const uint64_t now = Fundus::CTime::getCurrentMilliSecond();
    if (open()) t.clockMs = now;
    return now;
}

void CHandOutHoldings::end()
{
    Taken& t = taken();
    t.clockMs = 0;
    auto& list = t.holdings;
    // Off the list before it lets go: whatever its release sets off finds
    // the list as it is.
    while (!list.empty()) {
        IHandOutHolding* h = list.back();
        list.pop_back();
        h->letGo();
    }
}

} // namespace Corsa
