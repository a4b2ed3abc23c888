// The memory this process may still take: cgroups, rlimits and free memory
// on Linux, the free physical and virtual memory on Windows.
#include "memorylimit.h"

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace mq {

namespace {

#if defined(Q_OS_LINUX)

// A small file of /proc or /sys, whole; false when it cannot be read.
bool readSmallFile(const std::string &path, std::string &out)
{
    out.clear();
    FILE *f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    char buf[4096];
    std::size_t n = 0;
    // These files are a few lines; a runaway one is cut off.
    while (out.size() < (std::size_t(1) << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return true;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> splitOn(const std::string &line, char sep)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = line.find(sep, at);
        fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return fields;
        at = end + 1;
    }
}

bool parseNumber(const std::string &text, std::uint64_t &value)
{
    std::size_t k = 0;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t'))
        ++k;
    if (k >= text.size() || text[k] < '0' || text[k] > '9')
        return false;
    value = 0;
    for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) {
        const std::uint64_t digit = std::uint64_t(text[k] - '0');
        if (value > (MemoryHeadroom::kUnknown - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A file holding one number; false for "max" or anything else.
bool readNumberFile(const std::string &path, std::uint64_t &value)
{
    std::string text;
    return readSmallFile(path, text) && parseNumber(text, value);
}

// The value of "key value" in a memory.stat or /proc/meminfo, 0 when absent.
std::uint64_t statValue(const std::string &stat, const char *key)
{
    const std::size_t keyLength = std::strlen(key);
    for (const std::string &line : splitLines(stat)) {
        std::uint64_t v = 0;
        if (line.size() > keyLength && line.compare(0, keyLength, key) == 0
            && (line[keyLength] == ' ' || line[keyLength] == ':') && parseNumber(line.substr(keyLength + 1), v))
            return v;
    }
    return 0;
}

struct CgroupMount {
    std::string root, point; // the mount's root within the hierarchy, and where it is mounted
};

// Mounts of cgroup2, or of cgroup v1 with the memory controller.
bool findMount(bool v2, CgroupMount &mount)
{
    std::string text;
    if (!readSmallFile("/proc/self/mountinfo", text))
        return false;
    for (const std::string &line : splitLines(text)) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string> before = splitOn(line.substr(0, dash), ' ');
        const std::vector<std::string> after = splitOn(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        const bool match = v2 ? after[0] == "cgroup2" : after[0] == "cgroup" && [&] {
            for (const std::string &opt : splitOn(after[2], ','))
                if (opt == "memory")
                    return true;
            return false;
        }();
        if (match) {
            mount.root = before[3];
            mount.point = before[4];
            return true;
        }
    }
    return false;
}

// The folder of the process's own cgroup under the mount, for v2 or for
// v1's memory controller; the mount itself when the path lies outside it
// (a container shows its own cgroup as the root).
bool ownCgroupFolder(bool v2, std::string &folder, std::string &mountPoint)
{
    CgroupMount mount;
    std::string text;
    if (!findMount(v2, mount) || !readSmallFile("/proc/self/cgroup", text))
        return false;
    for (const std::string &line : splitLines(text)) {
        const std::vector<std::string> f = splitOn(line, ':');
        if (f.size() < 3)
            continue;
        bool mine = false;
        if (v2) {
            mine = f[0] == "0" && f[1].empty();
        } else {
            for (const std::string &c : splitOn(f[1], ','))
                mine = mine || c == "memory";
        }
        if (!mine)
            continue;
        std::string path = line.substr(f[0].size() + f[1].size() + 2);
        if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0)
            path = path.substr(mount.root.size());
        else if (mount.root != "/")
            path.clear();
        mountPoint = mount.point;
        folder = mount.point + path;
        while (folder.size() > mountPoint.size() && folder.back() == '/')
            folder.pop_back();
        if (access((folder + "/cgroup.procs").c_str(), F_OK) != 0)
            folder = mountPoint;
        return true;
    }
    return false;
}

// Limits at or above this mean none (v1 writes a page-rounded 2^63 - 1).
constexpr std::uint64_t kNoLimit = std::uint64_t(1) << 60;

// What the cgroup limits leave, the page cache aside: the kernel drops
// that before it kills anything.
std::uint64_t cgroupHeadroom()
{
    std::uint64_t least = MemoryHeadroom::kUnknown;
    std::string folder, mountPoint, stat;
    // v2: the process's cgroup and every parent up to the mount.
    if (ownCgroupFolder(true, folder, mountPoint)) {
        for (;;) {
            std::uint64_t max = 0, current = 0;
            if (readNumberFile(folder + "/memory.max", max) && max < kNoLimit
                && readNumberFile(folder + "/memory.current", current)) {
                readSmallFile(folder + "/memory.stat", stat);
                const std::uint64_t cache = statValue(stat, "active_file") + statValue(stat, "inactive_file");
                const std::uint64_t used = current > cache ? current - cache : 0;
                least = std::min(least, max > used ? max - used : 0);
            }
            if (folder.size() <= mountPoint.size())
                break;
            folder.erase(folder.rfind('/'));
        }
    }
    // v1: its memory controller's limit, parents' included.
    if (ownCgroupFolder(false, folder, mountPoint)) {
        std::uint64_t limit = 0, usage = 0;
        readSmallFile(folder + "/memory.stat", stat);
        limit = statValue(stat, "hierarchical_memory_limit");
        if (!limit)
            readNumberFile(folder + "/memory.limit_in_bytes", limit);
        if (limit && limit < kNoLimit && readNumberFile(folder + "/memory.usage_in_bytes", usage)) {
            const std::uint64_t cache = statValue(stat, "total_active_file") + statValue(stat, "total_inactive_file");
            const std::uint64_t used = usage > cache ? usage - cache : 0;
            least = std::min(least, limit > used ? limit - used : 0);
        }
    }
    return least;
}

#endif

} // namespace

MemoryHeadroom memoryHeadroom()
{
    MemoryHeadroom h;
    const auto consider = [&h](std::uint64_t bytes, MemoryBound bound) {
        if (bytes < h.bytes) {
            h.bytes = bytes;
            h.bound = bound;
        }
    };
#if defined(Q_OS_LINUX)
    // Pages of the address space, and of data and stack.
    std::uint64_t pages = 0, dataPages = 0;
    std::string statm;
    if (readSmallFile("/proc/self/statm", statm)) {
        const std::vector<std::string> f = splitOn(statm, ' ');
        if (f.size() >= 6) {
            parseNumber(f[0], pages);
            parseNumber(f[5], dataPages);
        }
    }
    const std::uint64_t page = std::uint64_t(std::max(1L, sysconf(_SC_PAGESIZE)));
    for (const auto &[resource, used, bound] : {std::tuple{RLIMIT_AS, pages * page, MemoryBound::AddressSpace},
                                                std::tuple{RLIMIT_DATA, dataPages * page, MemoryBound::Data}}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            consider(std::uint64_t(limit.rlim_cur) > used ? std::uint64_t(limit.rlim_cur) - used : 0, bound);
    }
    consider(cgroupHeadroom(), MemoryBound::Cgroup);
    std::string meminfo;
    if (readSmallFile("/proc/meminfo", meminfo)) {
        if (const std::uint64_t kib = statValue(meminfo, "MemAvailable"))
            consider(kib * 1024, MemoryBound::Physical);
    }
#elif defined(Q_OS_WIN)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        consider(status.ullAvailPhys, MemoryBound::Physical);
        consider(status.ullAvailVirtual, MemoryBound::AddressSpace);
    }
#endif
    return h;
}

QString describeMemoryBound(MemoryBound bound)
{
    switch (bound) {
    case MemoryBound::Cgroup: return QStringLiteral("the memory limit of the cgroup");
    case MemoryBound::AddressSpace: return QStringLiteral("the address-space limit (ulimit -v)");
    case MemoryBound::Data: return QStringLiteral("the data size limit (ulimit -d)");
    case MemoryBound::Physical: return QStringLiteral("the memory free on this machine");
    case MemoryBound::None: break;
    }
    return QStringLiteral("no known limit");
}

} // namespace mq
