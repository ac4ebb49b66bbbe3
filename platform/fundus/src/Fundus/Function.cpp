#include "Fundus/Function.h"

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

} // namespace

const MemberBinding* internMemberBinding(const void* pointer, std::size_t size, GenericFunction invoker)
{
    BindingKey key{};
    std::memcpy(key.pointer, pointer, size < sizeof key.pointer ? size : sizeof key.pointer);
    key.invoker = invoker;

    BindingTable& table = bindingTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.bindings.find(key);
    if (found == table.bindings.end()) {
        MemberBinding binding{};
        std::memcpy(binding.pointer, key.pointer, sizeof binding.pointer);
        binding.invoker = invoker;
        found = table.bindings.emplace(key, binding).first;
    }
    return &found->second;
}

} // namespace Fundus::Detail
