// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace morvell {

// An allocator for the run record's large blocks (a million names, digests, stamps): blocks of
// 2 MiB and more are mapped on their own and asked to be backed by huge pages where the system
// allows it, so that filling them takes one page fault per 2 MiB instead of one per 4 KiB. Smaller
// blocks come from the usual heap.
template <typename T>
class LargeBlockAllocator {
  public:
    using value_type = T;

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLargeBlock) return std::allocator<T>().allocate(count);
        void* block =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        // Only advice: without huge pages the block is as good, with more faults.
        (void)::madvise(block, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kLargeBlock)
            std::allocator<T>().deallocate(block, count);
        else
            ::munmap(block, bytes);
    }

    friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }

  private:
    static constexpr std::size_t kLargeBlock = std::size_t{2} << 20;
};

// Containers of large blocks, as the run record's columns.
using BlockBytes = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;
template <typename T>
using BlockVector = std::vector<T, LargeBlockAllocator<T>>;

}  // namespace morvell
