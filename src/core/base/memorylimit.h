#pragma once
// How much more memory this process may take, from the tightest of the
// limits the system sets on it: its memory cgroup (Linux, v1 or v2, its own
// and every parent's), its address-space and data limits (ulimit -v, -d), and
// the memory the machine has free. Under a cgroup limit an allocation does
// not fail, the process is killed, so work that can take hundreds of
// megabytes (a pack) sizes itself to this before it starts.

#include <QString>

#include <cstdint>

namespace mq {

enum class MemoryBound {
    None,         // nothing known: no limit found
    Cgroup,       // the memory limit of the process's cgroup
    AddressSpace, // RLIMIT_AS
    Data,         // RLIMIT_DATA
    Physical,     // the machine's free memory
};

struct MemoryHeadroom {
    static constexpr std::uint64_t kUnknown = ~std::uint64_t(0);
    std::uint64_t bytes = kUnknown; // what may still be taken
    MemoryBound bound = MemoryBound::None;
    // Under an address-space or data limit, memory counts when it is
    // reserved (a thread's stack, a buffer's full size), touched or not.
    bool countsReserved() const { return bound == MemoryBound::AddressSpace || bound == MemoryBound::Data; }
};

// Read now: what the process already holds is not counted again.
MemoryHeadroom memoryHeadroom();

// Names the bound for a message: "the memory limit of the cgroup", ...
QString describeMemoryBound(MemoryBound bound);

} // namespace mq
