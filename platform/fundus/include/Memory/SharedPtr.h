#pragma once

#include <memory>

namespace Memory {

// The shared pointer of the platform. std::shared_ptr already gives what
// callers rely on: an atomic count, custom deleters and deletion through the
// base class, so we only name it.
template <class T>
using TSharedPtr = std::shared_ptr<T>;

template <class T>
using TWeakPtr = std::weak_ptr<T>;

} // namespace Memory
