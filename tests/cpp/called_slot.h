// The virtual-table slot a method of an interface is called through, found
// by calling it: the method is called through a pointer to member on a
// stand-in object whose table is an array of stub functions, each of which
// records its own index. Works with any compiler that lays the table out as
// an array of code pointers at the object's start (the Itanium ABI of GCC and
// Clang, and the COM layout MSVC and MinGW-w64 give single-inheritance
// interfaces); it reads no compiler's pointer-to-member representation.
//
// The stubs take the method's own parameter and result types, with the
// object pointer first, so the call is made as a call into the driver's table
// is. That is the one calling convention of x86-64 and AArch64 (Linux and
// Windows alike), where a method's object pointer is its first argument; a
// 32-bit x86 build would need the methods' own convention on the stubs. Only
// methods returning a scalar (HRESULT, ULONG, long, a BMD value) are probed:
// a result in memory is passed differently to a member function and to a
// plain function.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace called_slot_detail {

// Slots a table can have here: more than the largest interface's.
constexpr std::size_t kTableSlots = 64;

// The index the last stub called recorded.
inline volatile long g_called = -1;

// A value to pass for a parameter: zero, null, or a zeroed object for a
// reference parameter (REFIID on Windows).
template <class T>
T argument() {
    if constexpr (std::is_reference_v<T>) {
        static std::remove_cv_t<std::remove_reference_t<T>> zero{};
        return zero;
    } else {
        return T{};
    }
}

template <class Result, class... Parameters>
struct Stubs {
    static_assert(std::is_scalar_v<Result> || std::is_void_v<Result>, "only scalar results can be probed");
    using Stub = Result (*)(void*, Parameters...);

    template <std::size_t Index>
    static Result stub(void*, Parameters...) {
        g_called = static_cast<long>(Index);
        return Result();
    }

    template <std::size_t... Index>
    static constexpr std::array<Stub, sizeof...(Index)> make(std::index_sequence<Index...>) {
        return {&stub<Index>...};
    }
};

}  // namespace called_slot_detail

// The stand-in is no object of the interface's type, which the
// UndefinedBehaviorSanitizer's check of a member call's dynamic type ('vptr')
// would report: that check is left out of the probe, and only there.
#if defined(__clang__)
#define CALLED_SLOT_NO_TYPE_CHECK __attribute__((no_sanitize("vptr", "function")))
#elif defined(__GNUC__)
#define CALLED_SLOT_NO_TYPE_CHECK __attribute__((no_sanitize("vptr")))
#else
#define CALLED_SLOT_NO_TYPE_CHECK
#endif

// The slot `member` is called through on an object of `Interface`.
template <class Interface, class Result, class... Parameters>
CALLED_SLOT_NO_TYPE_CHECK long called_slot(Result (Interface::*member)(Parameters...)) {
    static_assert(sizeof(void*) == 8, "the stubs follow the 64-bit calling convention");
    using namespace called_slot_detail;
    using Table = Stubs<Result, Parameters...>;
    static const auto table = Table::make(std::make_index_sequence<kTableSlots>{});
    // The stand-in: storage for an interface object (only its table pointer),
    // the table pointer written into it. The volatile pointer keeps the
    // compiler from assuming anything about the object it points to.
    alignas(Interface) unsigned char storage[sizeof(Interface)] = {};
    const void* table_address = table.data();
    std::memcpy(storage, &table_address, sizeof table_address);
    Interface* volatile object = reinterpret_cast<Interface*>(storage);
    g_called = -1;
    (object->*member)(argument<Parameters>()...);
    return g_called;
}
