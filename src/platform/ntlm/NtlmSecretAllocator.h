#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

void wipeNtlmSecret(void* data, std::size_t size);

// An allocator that wipes what it frees, so a container of secrets (password, NT hash, keys)
// leaves nothing behind when it is destroyed or grows into a new buffer. (A std::string would
// not do: its short-string buffer is never handed back to the allocator.)
template <class T> class NtlmSecretAllocator {
public:
    using value_type = T;

    NtlmSecretAllocator() = default;
    template <class U> NtlmSecretAllocator(const NtlmSecretAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept {
        wipeNtlmSecret(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }

    template <class U> bool operator==(const NtlmSecretAllocator<U>&) const noexcept { return true; }
};

using NtlmSecretBytes = std::vector<std::uint8_t, NtlmSecretAllocator<std::uint8_t>>;
using NtlmSecretUnits = std::vector<char16_t, NtlmSecretAllocator<char16_t>>;

} // namespace platform
