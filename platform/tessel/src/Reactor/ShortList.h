#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Tessel::Detail {

// An unordered list held through one pointer, its count and room at the
// head of the one block that holds its items, and no block while empty:
// every connection keeps a handler with lists of registrations and timers,
// mostly with none or one entry, where a vector's three words and its
// block kept after the last entry go would be paid thousands of times.
template <class T>
class TShortList {
public:
    TShortList() = default;
    ~TShortList() { clear(); }
    TShortList(TShortList&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    TShortList& operator=(TShortList&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }
    TShortList(const TShortList&) = delete;
    TShortList& operator=(const TShortList&) = delete;

    T* begin() { return m_block ? items() : nullptr; }
    T* end() { return m_block ? items() + m_block->size : nullptr; }
    size_t size() const { return m_block ? m_block->size : 0; }
    bool empty() const { return size() == 0; }

    template <class Pred>
    T* find_if(Pred pred)
    {
        for (T* it = begin(); it != end(); ++it)
            if (pred(*it))
                return it;
        return end();
    }

    // False when no room could be had (the list is as it was).
    bool push_back(T value)
    {
        if (size() == room() && !grow())
            return false;
        new (items() + m_block->size) T(std::move(value));
        ++m_block->size;
        return true;
    }

    // Order means nothing here: the last item fills the hole.
    void erase(T* it)
    {
        T* last = end() - 1;
        if (it != last)
            *it = std::move(*last);
        last->~T();
        if (--m_block->size == 0)
            clear();
    }

    void clear()
    {
        if (!m_block)
            return;
        for (T* it = begin(); it != end(); ++it)
            it->~T();
        ::operator delete(m_block);
        m_block = nullptr;
    }

    void swap(TShortList& other) noexcept { std::swap(m_block, other.m_block); }

private:
    struct Header {
        uint32_t size;
        uint32_t room;
    };
    static_assert(sizeof(Header) % alignof(T) == 0, "items follow the header");

    T* items() { return reinterpret_cast<T*>(m_block + 1); }
    uint32_t room() const { return m_block ? m_block->room : 0; }

    bool grow()
    {
        uint32_t newRoom = m_block ? m_block->room * 2 : 1;
        auto* block = static_cast<Header*>(::operator new(sizeof(Header) + newRoom * sizeof(T), std::nothrow));
        if (!block)
            return false;
        block->size = 0;
        block->room = newRoom;
        if (m_block) {
            T* from = items();
            T* to = reinterpret_cast<T*>(block + 1);
            for (uint32_t i = 0; i < m_block->size; ++i) {
                new (to + i) T(std::move(from[i]));
                from[i].~T();
            }
            block->size = m_block->size;
            ::operator delete(m_block);
        }
        m_block = block;
        return true;
    }

    Header* m_block = nullptr;
};

} // namespace Tessel::Detail
