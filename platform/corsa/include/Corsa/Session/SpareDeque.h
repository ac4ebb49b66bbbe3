#pragma once
// A double-ended queue that holds no memory while it is empty. A std::deque
// allocates its map and a first block as soon as it is made, and keeps them
// when it drains; a playing peer's send queue is empty nearly all its life,
// so on a server with thousands of peers those idle blocks add up. This one
// makes its deque on the first push and lets it go whenever the last unit
// leaves. Not locked (its owner's lock covers it).

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace Corsa::Detail {

template <typename T>
class TSpareDeque {
public:
    bool empty() const { return !m_items || m_items->empty(); }
    size_t size() const { return m_items ? m_items->size() : 0; }
    // Whether storage is held (only while something is queued).
    bool holdsStorage() const { return m_items != nullptr; }

    // Callers check empty() first, as with std::deque.
    T& front() { return m_items->front(); }
    const T& front() const { return m_items->front(); }
    T& operator[](size_t i) { return (*m_items)[i]; }
    const T& operator[](size_t i) const { return (*m_items)[i]; }

    void push_back(T&& item) { made().push_back(std::move(item)); }
    void push_front(T&& item) { made().push_front(std::move(item)); }
    void pop_front()
    {
        m_items->pop_front();
        if (m_items->empty()) m_items.reset();
    }
    void clear() { m_items.reset(); }
    void swap(TSpareDeque& other) noexcept
    {
        m_items.swap(other.m_items);
        if (m_items && m_items->empty()) m_items.reset();
    }

    template <typename F>
    void forEach(F&& f) const
    {
        if (m_items)
            for (const T& item : *m_items) f(item);
    }

private:
    std::deque<T>& made()
    {
        if (!m_items) m_items = std::make_unique<std::deque<T>>();
        return *m_items;
    }

    std::unique_ptr<std::deque<T>> m_items;
};

} // namespace Corsa::Detail
