#pragma once
// One copy of each value for all its holders: many viewers of one stream
// keep the same description or settings for as long as they play, and a
// copy per viewer would be a good part of what a viewer costs. A value
// nobody holds any more leaves the pool. Safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Corsa {

// Hash buckets the values (equal values must hash alike); values are
// compared with ==.
template <typename T, typename Hash = std::hash<T>>
class TSharedPool {
public:
    // The pooled copy of `value`: the same object for equal values while any
    // holder keeps one.
    std::shared_ptr<const T> share(const T& value)
    {
        const size_t hash = Hash()(value);
        std::lock_guard<std::mutex> g(m_mutex);
        auto& list = m_values[hash];
        for (auto& weak : list) {
            std::shared_ptr<const T> kept = weak.lock();
            if (kept && *kept == value) return kept;
        }
        auto made = std::make_shared<const T>(value);
        std::erase_if(list, [](const std::weak_ptr<const T>& w) { return w.expired(); });
        list.push_back(made);
        if (++m_sinceSweep >= 64 && m_sinceSweep >= m_values.size()) sweepLocked();
        return made;
    }

private:
    // Drops the entries of values nobody holds; called every so many
    // insertions, so the table stays as large as the values in use.
    void sweepLocked()
    {
        for (auto it = m_values.begin(); it != m_values.end();) {
            auto& list = it->second;
            std::erase_if(list, [](const std::weak_ptr<const T>& w) { return w.expired(); });
            it = list.empty() ? m_values.erase(it) : std::next(it);
        }
        m_sinceSweep = 0;
    }

    std::mutex m_mutex;
    std::unordered_map<size_t, std::vector<std::weak_ptr<const T>>> m_values;
    size_t m_sinceSweep = 0;
};

} // namespace Corsa
