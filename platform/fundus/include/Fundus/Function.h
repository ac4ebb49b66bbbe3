#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Fundus/Export.h"

namespace Fundus {

namespace Detail {

using GenericFunction = void (*)();

// A member-function pointer is two words on this ABI, more than the one
// callable word a function object has room for. Each distinct (member,
// signature) pair bound anywhere in the process is therefore kept once in a
// table that lives as long as the process; the function object points at
// that record. Bound objects stay 32 bytes and trivially copyable, two
// bindings of the same member share the record (equality is a pointer test),
// and a byte-wise copy stays valid.
struct MemberBinding {
    alignas(8) unsigned char pointer[16];
    GenericFunction invoker;
};

// Returns the process-wide record for these member-pointer bytes and invoker.
FUNDUS_API const MemberBinding* internMemberBinding(const void* pointer, std::size_t size, GenericFunction invoker);

template <class P>
struct MemberClass;
template <class T, class C>
struct MemberClass<T C::*> {
    using type = C;
};

enum FunctionKind : int { functionEmpty = 0, functionMember = 1, functionFree = 2 };

// The fixed layout every function object has: callable, object, kind (with
// padding), type name. Others copy these byte-wise, so it must not change.
struct FunctionStorage {
    union Callable {
        GenericFunction function;
        const MemberBinding* member;
    };
    Callable callable{nullptr};
    void* object = nullptr;
    int kind = functionEmpty;
    int reserved = 0;
    const char* typeName = nullptr;
};

static_assert(sizeof(FunctionStorage) == 32);
static_assert(offsetof(FunctionStorage, callable) == 0);
static_assert(offsetof(FunctionStorage, object) == 8);
static_assert(offsetof(FunctionStorage, kind) == 16);
static_assert(offsetof(FunctionStorage, typeName) == 24);

// The implementation shared by TFunction0..5.
template <class R, class... A>
class TFunctionImpl : protected FunctionStorage {
public:
    using Result = R;
    using FreeFunction = R (*)(A...);

    TFunctionImpl() noexcept = default;
    TFunctionImpl(std::nullptr_t) noexcept {}

    // A free function (or a lambda without captures).
    TFunctionImpl(FreeFunction function) noexcept { bind(function); }

    // A member function of `object`; const members bind to const objects.
    // A null object gives a member binding that is invalid (calls do nothing).
    // The member's own signature is spelled out so that an overloaded member
    // name picks the overload of this signature.
    template <class C, class O>
    TFunctionImpl(R (C::*member)(A...), O* target) noexcept
    {
        bind(member, target);
    }
    template <class C, class O>
    TFunctionImpl(R (C::*member)(A...) const, O* target) noexcept
    {
        bind(member, target);
    }

    void bind(FreeFunction function) noexcept
    {
        *static_cast<FunctionStorage*>(this) = FunctionStorage{};
        if (!function)
            return;
        callable.function = reinterpret_cast<GenericFunction>(function);
        kind = functionFree;
        typeName = typeid(FreeFunction).name();
    }

    template <class C, class O>
    void bind(R (C::*member)(A...), O* target) noexcept
    {
        bindMember(member, target);
    }
    template <class C, class O>
    void bind(R (C::*member)(A...) const, O* target) noexcept
    {
        bindMember(member, target);
    }

    void reset() noexcept { *static_cast<FunctionStorage*>(this) = FunctionStorage{}; }

private:
    template <class P, class O>
    void bindMember(P member, O* target) noexcept
    {
        using C = typename MemberClass<P>::type;
        using Object = std::conditional_t<std::is_const_v<O>, const C, C>;
        static_assert(std::is_convertible_v<O*, Object*>, "object does not have this member");
        static_assert(std::is_invocable_r_v<R, P, Object*, A...>, "member does not match the signature");
        static_assert(sizeof(P) <= sizeof(MemberBinding::pointer));

        *static_cast<FunctionStorage*>(this) = FunctionStorage{};
        if (!member)
            return;
        callable.member = internMemberBinding(&member, sizeof(P),
                                              reinterpret_cast<GenericFunction>(&invokeMember<P, Object>));
        Object* typed = target;
        object = const_cast<void*>(static_cast<const void*>(typed));
        kind = functionMember;
        typeName = typeid(C).name();
    }

public:
    bool empty() const noexcept { return kind == functionEmpty; }
    explicit operator bool() const noexcept { return kind != functionEmpty; }
    bool isMember() const noexcept { return kind == functionMember; }
    bool isFree() const noexcept { return kind == functionFree; }
    int getKind() const noexcept { return kind; }
    // The bound object (null for free functions and invalid bindings).
    void* getObject() const noexcept { return object; }
    // Name of the bound class (member) or of the function type (free).
    const char* getTypeName() const noexcept { return typeName; }
    // A member binding without an object.
    bool invalid() const noexcept { return kind == functionMember && object == nullptr; }

    // Calls the bound procedure; an empty or invalid one returns R{}.
    R operator()(A... args) const
    {
        if (kind == functionFree)
            return reinterpret_cast<FreeFunction>(callable.function)(std::forward<A>(args)...);
        if (kind == functionMember && object) {
            using Invoker = R (*)(const MemberBinding*, void*, A&&...);
            return reinterpret_cast<Invoker>(callable.member->invoker)(callable.member, object,
                                                                       std::forward<A>(args)...);
        }
        if constexpr (!std::is_void_v<R>)
            return R();
    }

    // Same free function, or same member of the same object.
    friend bool operator==(const TFunctionImpl& a, const TFunctionImpl& b) noexcept
    {
        if (a.kind != b.kind)
            return false;
        switch (a.kind) {
        case functionFree:
            return a.callable.function == b.callable.function;
        case functionMember:
            // Another shared object binding the same member has its own
            // record (its own invoker instance): compare the member itself.
            return a.object == b.object &&
                   (a.callable.member == b.callable.member ||
                    std::memcmp(a.callable.member->pointer, b.callable.member->pointer,
                                sizeof a.callable.member->pointer) == 0);
        default:
            return true;
        }
    }

private:
    template <class P, class Object>
    static R invokeMember(const MemberBinding* binding, void* target, A&&... args)
    {
        P member;
        std::memcpy(&member, binding->pointer, sizeof(P));
        if constexpr (std::is_void_v<R>)
            std::invoke(member, static_cast<Object*>(target), std::forward<A>(args)...);
        else
            return std::invoke(member, static_cast<Object*>(target), std::forward<A>(args)...);
    }
};

} // namespace Detail

// Function objects of 0 to 5 arguments: empty, a free function, or a member
// function bound to an object.
//   TFunction2<int, int, Corsa::CMediaFrame&> f(&CFoo::onFrame, this);
//   TFunction1<void, int> g(&freeFunc);
template <class R>
class TFunction0 : public Detail::TFunctionImpl<R> {
public:
    using Detail::TFunctionImpl<R>::TFunctionImpl;
};

template <class R, class A1>
class TFunction1 : public Detail::TFunctionImpl<R, A1> {
public:
    using Detail::TFunctionImpl<R, A1>::TFunctionImpl;
};

template <class R, class A1, class A2>
class TFunction2 : public Detail::TFunctionImpl<R, A1, A2> {
public:
    using Detail::TFunctionImpl<R, A1, A2>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3>
class TFunction3 : public Detail::TFunctionImpl<R, A1, A2, A3> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4>
class TFunction4 : public Detail::TFunctionImpl<R, A1, A2, A3, A4> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3, A4>::TFunctionImpl;
};

template <class R, class A1, class A2, class A3, class A4, class A5>
class TFunction5 : public Detail::TFunctionImpl<R, A1, A2, A3, A4, A5> {
public:
    using Detail::TFunctionImpl<R, A1, A2, A3, A4, A5>::TFunctionImpl;
};

static_assert(sizeof(TFunction0<void>) == 32);
static_assert(sizeof(TFunction5<int, int, int, int, int, int>) == 32);
static_assert(std::is_standard_layout_v<TFunction2<void, int, int>>);
static_assert(std::is_trivially_copyable_v<TFunction3<void, int, int, int>>);

} // namespace Fundus
