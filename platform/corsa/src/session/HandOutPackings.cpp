#include "HandOutPackings.h"

#include "FramePacker.h"

#include "Fundus/ThreadObject.h"

namespace Corsa::Detail {

namespace {
struct Holder {
    std::shared_ptr<const PackedFrame> packing;
};
} // namespace

CHandOutPackings& CHandOutPackings::mine() { return Fundus::TThreadObject<CHandOutPackings>::get(); }

std::shared_ptr<const PackedFrame> CHandOutPackings::hold(const void* packer,
                                                          std::shared_ptr<const PackedFrame> packing, bool inOrder)
{
    if (!packing) return packing;
    Held* slot = nullptr;
    for (Held& h : m_held)
        if (h.packer == packer) slot = &h;
    for (Held& h : m_held)
        if (!slot && !h.alias) slot = &h;
    if (!slot) slot = &m_held[m_replaceNext++ % count];
    auto holder = std::make_shared<Holder>();
    const PackedFrame* at = packing.get();
    holder->packing = std::move(packing);
    slot->packer = packer;
    slot->alias = std::shared_ptr<const PackedFrame>(std::move(holder), at);
    slot->inOrder = inOrder;
    CHandOutHoldings::letGoAtEnd(*this);
    return slot->alias;
}

void CHandOutPackings::letGo()
{
    for (Held& h : m_held) h = Held();
    m_replaceNext = 0;
}

} // namespace Corsa::Detail
