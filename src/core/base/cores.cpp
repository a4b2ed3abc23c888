// The platform calls behind availableCores().
#include "cores.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mq {

namespace {

std::atomic<int> g_override{0};
// 0 until a count has been taken: a real count is at least 1.
std::atomic<int> g_cached{0};

#if defined(__linux__)
// Gives the first line only, and an empty string when the file cannot be opened, which the callers
// take as no quota file in that folder.
std::string readSmall(const std::string &path)
{
    std::ifstream in(path);
    std::string text;
    if (in)
        std::getline(in, text);
    return text;
}

// The cgroup folders of this process for one v1 controller (or v2, named ""),
// the process's own first, then the mount's root: inside a container the
// mount is often the process's own group already.
std::vector<std::string> cgroupDirs(const std::string &controller)
{
    std::vector<std::string> dirs;
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "ID:controllers:path"
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        // The v1 line "4:cpu,cpuacct:/a" gives names "cpu,cpuacct" and path "/a"; the v2 line
        // "0::/a" has no names, which is what the empty controller matches.
        const std::string names = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        bool match = controller.empty() ? names.empty() : false;
        std::stringstream list(names);
        for (std::string n; !controller.empty() && std::getline(list, n, ',');)
            match = match || n == controller;
        if (!match)
            continue;
        const std::string base = controller.empty() ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + controller;
        // For "cpu" and "/a" the folders are /sys/fs/cgroup/cpu/a, then /sys/fs/cgroup/cpu. A path
        // with ".." would climb out of the mount, so only the root is tried.
        if (path != "/" && path.find("..") == std::string::npos)
            dirs.push_back(base + path);
        dirs.push_back(base);
    }
    return dirs;
}

// Cores a quota allows, rounded up; 0 where none is set.
int quotaCores(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    // A quota of 150000 per 100000 gives 249999 / 100000 = 2, so one and a half cores count as
    // two. The bound of 65536 keeps the result within an int.
    return int(std::min<long long>((quota + period - 1) / period, 1 << 16));
}

int cgroupQuotaCores()
{
    for (const std::string &dir : cgroupDirs("")) { // v2: "max 100000" or "200000 100000"
        std::stringstream max(readSmall(dir + "/cpu.max"));
        std::string quota;
        long long period = 0;
        // The first folder with both fields decides, and "max" ends the search with no quota; v1
        // is asked only when no v2 file could be parsed.
        if (max >> quota >> period)
            return quota == "max" ? 0 : quotaCores(std::atoll(quota.c_str()), period);
    }
    for (const std::string &dir : cgroupDirs("cpu")) { // v1
        const std::string quota = readSmall(dir + "/cpu.cfs_quota_us");
        const std::string period = readSmall(dir + "/cpu.cfs_period_us");
        // An unlimited v1 group holds -1 here, which quotaCores turns into 0.
        if (!quota.empty() && !period.empty())
            return quotaCores(std::atoll(quota.c_str()), std::atoll(period.c_str()));
    }
    return 0;
}

int systemCores()
{
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's mask is larger than cpu_set_t; the count below then stands in, and
    // where that is 0 availableCores raises it to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (cores <= 0)
        cores = int(std::thread::hardware_concurrency());
    if (const int quota = cgroupQuotaCores(); quota > 0)
        cores = std::min(cores, quota);
    return cores;
}
#elif defined(_WIN32)
int systemCores()
{
    int cores = 0;
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        // Each round clears the lowest set bit, so the mask 1011 takes three rounds and counts 3
        // cores.
        for (DWORD_PTR m = process; m; m &= m - 1)
            ++cores;
    }
    if (cores <= 0)
        cores = int(std::thread::hardware_concurrency());
    // A job object's hard cap is in hundredths of a percent of the machine.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr)
        && (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE)
        && (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) && rate.CpuRate > 0) {
        const long long all = std::max(1u, std::thread::hardware_concurrency());
        // A rate of 2500 (25%) on 6 cores gives (15000 + 9999) / 10000 = 2: one and a half,
        // rounded up.
        cores = std::min<long long>(cores, std::max<long long>(1, (rate.CpuRate * all + 9999) / 10000));
    }
    return cores;
}
#else
int systemCores()
{
    return int(std::thread::hardware_concurrency());
}
#endif

} // namespace

int availableCores()
{
    if (const int o = g_override.load(std::memory_order_relaxed); o > 0)
        return o;
    int cores = g_cached.load(std::memory_order_relaxed);
    // Threads arriving together may each ask the system; the count stands alone and guards no
    // other data, so relaxed order is enough.
    if (cores <= 0) {
        cores = std::max(1, systemCores());
        g_cached.store(cores, std::memory_order_relaxed);
    }
    return cores;
}

void setAvailableCoresOverride(int cores)
{
    g_override.store(std::max(0, cores), std::memory_order_relaxed);
    g_cached.store(0, std::memory_order_relaxed);
}

} // namespace mq
