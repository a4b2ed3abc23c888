#include "bigalloc.h"

#include <atomic>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace mq {

namespace {
std::atomic<bool> g_hugePages{true};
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

void freeZeroed(void *p, std::size_t n)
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
