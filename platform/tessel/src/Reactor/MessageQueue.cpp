/*
 * Keeps waiting messages side by side in one heap block, with head and size as indexes into it.
 * push_back writes at size and has makeRoom replace a full block, while take_front reads at head
 * and gives the block back with the last message. A null block is therefore the one form an empty
 * queue takes. Nothing here locks.
 */
#include "MessageQueue.h"

namespace Tessel::Detail {

namespace {
// A queue that never runs dry drops the taken part once it is this long
// and at least half the block.
constexpr uint32_t kCompactAfter = 64;
}

bool MessageQueue::push_back(Message m)
{
    if ((!m_block || m_block->size == m_block->room) && !makeRoom())
        return false;
    new (items() + m_block->size) Message(std::move(m));
    ++m_block->size;
    return true;
}

Message MessageQueue::take_front()
{
    // Needs a non-empty queue: m_block is read unchecked.
    Message* front = items() + m_block->head;
    Message m = std::move(*front);
    front->~Message();
    ++m_block->head;
    if (m_block->head == m_block->size) {
        // A burst's room is not kept for the rest of the handler's life.
        clear();
    } else if (m_block->head >= kCompactAfter && m_block->head * 2 >= m_block->size) {
        // With 100 messages queued this first runs at head 64, moving the 36 left to the front.
        // left never exceeds head here, so the target slots are all destroyed already.
        Message* all = items();
        uint32_t left = m_block->size - m_block->head;
        for (uint32_t i = 0; i < left; ++i) {
            new (all + i) Message(std::move(all[m_block->head + i]));
            all[m_block->head + i].~Message();
        }
        m_block->head = 0;
        m_block->size = left;
    }
    return m;
}

void MessageQueue::clear()
{
    if (!m_block)
        return;
    Message* all = items();
    for (uint32_t i = m_block->head; i < m_block->size; ++i)
        all[i].~Message();
    ::operator delete(m_block);
    m_block = nullptr;
}

bool MessageQueue::makeRoom()
{
    // Taken slots are not carried over: head 3, size 4, room 4 becomes one message at index 0 of
    // room 8.
    uint32_t left = m_block ? m_block->size - m_block->head : 0;
    uint32_t room = m_block ? m_block->room * 2 : 1;
    auto* block = static_cast<Header*>(::operator new(sizeof(Header) + room * sizeof(Message), std::nothrow));
    if (!block)
        return false;
    *block = Header{0, left, room, 0};
    if (m_block) {
        Message* from = items() + m_block->head;
        auto* to = reinterpret_cast<Message*>(block + 1);
        for (uint32_t i = 0; i < left; ++i) {
            new (to + i) Message(std::move(from[i]));
            from[i].~Message();
        }
        ::operator delete(m_block);
    }
    m_block = block;
    return true;
}

} // namespace Tessel::Detail
