#pragma once
// One object per thread on a hot path, reached through a plain thread-local
// pointer. A thread_local object made on first use costs two __tls_get_addr
// calls a use in a shared library (its guard, then the object), the pointer
// one. The object is made at the thread's first use and owned by a
// thread_local that ends it, and clears the pointer, as the thread exits.

#include <memory>

namespace Fundus {

template <class T>
class TThreadObject {
public:
    static T& get()
    {
        if (T* current = s_current) [[likely]]
            return *current;
        return make();
    }

private:
    struct Owner {
        std::unique_ptr<T> object = std::make_unique<T>();
        Owner() { s_current = object.get(); }
        ~Owner() { s_current = nullptr; }
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
    };

    [[gnu::noinline]] static T& make()
    {
        thread_local Owner owner;
        return *owner.object;
    }

    static inline thread_local constinit T* s_current = nullptr;
};

} // namespace Fundus
