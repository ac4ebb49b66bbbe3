#include "Fundus/Function.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace Fundus::Detail {

namespace {

struct BindingKey {
    unsigned char pointer[16];
    GenericFunction invoker;

    bool operator<(const BindingKey& other) const
    {
        int order = std::memcmp(pointer, other.pointer, sizeof pointer);
        if (order != 0)
            return order < 0;
        return std::less<GenericFunction>()(invoker, other.invoker);
    }
};

// Compared byte-wise: no padding.
static_assert(sizeof(BindingKey) == 16 + sizeof(GenericFunction));

struct BindingTable {
    std::mutex mutex;
    std::map<BindingKey, MemberBinding> bindings; // node-based: records never move
};

// Never destroyed: function objects bound during static construction or
// used during exit must still find their records.
BindingTable& bindingTable()
{
    static BindingTable* table = new BindingTable;
    return *table;
}

// The records a thread found last, by a hash of their key. Records never
// move or go, so a kept pointer stays good; a thread binding the same
// members again and again (a connection's procedures, bound per request)
// finds them without the table's lock.
struct RecentBinding {
    BindingKey key{};
    const MemberBinding* record = nullptr;
};
constexpr std::size_t recentSlots = 64;
thread_local RecentBinding t_recent[recentSlots];

std::size_t recentSlotOf(const BindingKey& key)
{
    std::uint64_t words[2];
    std::memcpy(words, key.pointer, sizeof words);
    std::uint64_t h = words[0] * 0x9E3779B97F4A7C15ull ^ words[1] ^
                      reinterpret_cast<std::uintptr_t>(key.invoker) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> 58) % recentSlots;
}

} // namespace

const MemberBinding* internMemberBinding(const void* pointer, std::size_t size, GenericFunction invoker)
{
    BindingKey key{};
    std::memcpy(key.pointer, pointer, size < sizeof key.pointer ? size : sizeof key.pointer);
    key.invoker = invoker;

    RecentBinding& recent = t_recent[recentSlotOf(key)];
    if (recent.record && std::memcmp(&recent.key, &key, sizeof key) == 0)
        return recent.record;

    BindingTable& table = bindingTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.bindings.find(key);
    if (found == table.bindings.end()) {
        MemberBinding binding{};
        std::memcpy(binding.pointer, key.pointer, sizeof binding.pointer);
        binding.invoker = invoker;
        found = table.bindings.emplace(key, binding).first;
    }
    recent.key = key;
    recent.record = &found->second;
    return &found->second;
}

} // namespace Fundus::Detail
