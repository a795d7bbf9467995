// The virtual-table slot a pointer to a virtual member function stands for,
// read from the pointer's representation under the Itanium C++ ABI: two words,
// the first 1 + the slot's byte offset in the table (x86-64 and most targets),
// or, on ARM and AArch64, the byte offset itself with the low bit of the second
// word marking a virtual function. -1 for a function that is not virtual.
#pragma once

#include <cstddef>
#include <cstring>

template <class MemberFunction>
long vtable_slot(MemberFunction member) {
    static_assert(sizeof(MemberFunction) == 2 * sizeof(std::ptrdiff_t), "not an Itanium pointer to member function");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
    if ((words[1] & 1) == 0) return -1;
    return static_cast<long>(words[0] / static_cast<std::ptrdiff_t>(sizeof(void*)));
#else
    if ((words[0] & 1) == 0) return -1;
    return static_cast<long>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
#endif
}
