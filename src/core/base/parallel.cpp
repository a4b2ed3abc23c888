// An ordered pipeline over worker threads.
#include "parallel.h"

#include "cores.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace mq {

int coreCount()
{
    return availableCores();
}

namespace {
std::atomic<int> g_live{0}, g_peak{0};
} // namespace

CountedWorker::CountedWorker()
{
    const int now = ++g_live;
    for (int peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
}

CountedWorker::~CountedWorker()
{
    --g_live;
}

WorkerCensus workerCensus()
{
    return {g_live.load(), g_peak.load()};
}

void resetWorkerPeak()
{
    g_peak = g_live.load();
}

namespace {

// Starts up to n threads running body. A system with no more threads to give
// (a memory limit, a process limit) gets fewer, perhaps none.
template <typename Body>
void startThreads(std::vector<std::thread> &pool, int n, const Body &body)
{
    try {
        for (int t = 0; t < n; ++t)
            pool.emplace_back([&body] {
                const CountedWorker counted;
                body();
            });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

} // namespace

void orderedParallel(int count, int threads, int window, const std::function<void(int, int)> &produce,
                     const std::function<void(int, int)> &consume)
{
    if (count <= 0)
        return;
    window = std::max(1, window);
    threads = std::clamp(threads, 1, count);
    const auto alone = [&] {
        for (int i = 0; i < count; ++i) {
            produce(i, i % window);
            consume(i, i % window);
        }
    };
    if (threads == 1) {
        alone();
        return;
    }

    std::mutex m;
    std::condition_variable produced, freed;
    std::vector<char> ready(std::size_t(window), 0);
    int next = 0;     // next index to hand out
    int consumed = 0; // indices below this were consumed
    bool stop = false;
    std::exception_ptr failure; // the first exception a produce threw

    auto worker = [&] {
        for (;;) {
            int i;
            {
                std::unique_lock lock(m);
                freed.wait(lock, [&] { return stop || next >= count || next < consumed + window; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            try {
                produce(i, i % window);
            } catch (...) {
                {
                    std::lock_guard lock(m);
                    if (!failure)
                        failure = std::current_exception();
                    stop = true;
                }
                produced.notify_all();
                freed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m);
                ready[std::size_t(i % window)] = 1;
            }
            produced.notify_one(); // the consumer is its only waiter
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads));

    // Joined however consume leaves, so no worker outlives the buffers.
    struct Joiner {
        std::vector<std::thread> &pool;
        std::mutex &m;
        std::condition_variable &freed;
        bool &stop;
        ~Joiner()
        {
            {
                std::lock_guard lock(m);
                stop = true;
            }
            freed.notify_all();
            for (std::thread &t : pool)
                t.join();
        }
    };
    {
        Joiner joiner{pool, m, freed, stop};
        startThreads(pool, threads, worker);
        for (int i = 0; i < count && !pool.empty(); ++i) {
            const int slot = i % window;
            {
                std::unique_lock lock(m);
                produced.wait(lock, [&] { return ready[std::size_t(slot)] != 0 || failure; });
                if (failure)
                    break;
            }
            consume(i, slot);
            {
                std::lock_guard lock(m);
                ready[std::size_t(slot)] = 0;
                consumed = i + 1;
            }
            freed.notify_one(); // one more index may be handed out
        }
    }
    // Rethrown here, once every worker has stopped.
    if (failure)
        std::rethrow_exception(failure);
    if (pool.empty())
        alone();
}

void parallelFor(int count, int threads, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    threads = std::clamp(threads, 1, count);
    std::atomic<int> next{0};
    std::mutex m;
    std::exception_ptr failure; // the first exception a work threw
    auto run = [&] {
        try {
            for (int i = next++; i < count; i = next++)
                work(i);
        } catch (...) {
            next = count; // the others stop at their next index
            std::lock_guard lock(m);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads - 1));
    startThreads(pool, threads - 1, run);
    run();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace mq
