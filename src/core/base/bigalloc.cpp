#include "bigalloc.h"

#include <atomic>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace mq {

namespace {
std::atomic<bool> g_hugePages{false};
#ifdef __linux__
// Below this, malloc's own pools are cheaper than a mapping of our own.
constexpr std::size_t kMappedBytes = std::size_t(4) << 20;
#endif
} // namespace

void *allocateZeroed(std::size_t n)
{
#ifdef __linux__
    if (n >= kMappedBytes) {
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        // Only a hint: without transparent huge pages it changes nothing.
        if (g_hugePages.load(std::memory_order_relaxed))
            madvise(p, n, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::calloc(n ? n : 1, 1);
}

void setHugePages(bool on)
{
    g_hugePages.store(on, std::memory_order_relaxed);
}

void preferHugePagesForHeap()
{
#if defined(__linux__) && defined(__GLIBC__)
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    // Address space, not memory: pages are only taken when touched. Under a
    // limit on address space or data, nothing is reserved ahead, and the
    // threads to come share the one heap rather than reserve their own.
    constexpr int kPad = 512 << 20;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
            keepHeapToOneArena();
            return;
        }
    }
    // Blocks below our own mappings' size come from the heap, and what is
    // freed stays there for the next block instead of being mapped afresh.
    mallopt(M_MMAP_THRESHOLD, int(kMappedBytes));
    mallopt(M_TRIM_THRESHOLD, 3 * kPad);
    mallopt(M_TOP_PAD, kPad);
    // The heap grows by the pad now, in one piece (the block is touched so
    // that the compiler keeps the call), and that piece asks for huge pages.
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    auto *grow = static_cast<volatile char *>(std::malloc(kHuge));
    if (grow)
        grow[0] = 0;
    std::free(const_cast<char *>(grow));
    // Later growth asks for what it needs, as usual: a pad that cannot be
    // had would fail an allocation that could.
    mallopt(M_TOP_PAD, 128 << 10);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t from = (before + kHuge - 1) & ~(kHuge - 1), to = after & ~(kHuge - 1);
    // Only a hint, as for the large blocks.
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
}

void keepHeapToOneArena()
{
#if defined(__linux__) && defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

void freeZeroed(void *p, [[maybe_unused]] std::size_t n)
{
    if (!p)
        return;
#ifdef __linux__
    if (n >= kMappedBytes) {
        munmap(p, n);
        return;
    }
#endif
    std::free(p);
}

} // namespace mq
