#pragma once
// Work spread over the machine's cores with results kept in their order, so
// that what a caller sees is exactly what one thread would give.

#include <functional>

namespace mq {

// Worker threads to use when a caller asks for 0: one per core this process
// may run on (availableCores()).
int coreCount();

// The worker threads started by the pools here and by the packer, as tests
// and benchmarks see them: how many run now, and the most that ran at once
// since resetWorkerPeak().
struct WorkerCensus {
    int live = 0;
    int peak = 0;
};
WorkerCensus workerCensus();
void resetWorkerPeak();
// Held by a started worker thread for as long as it runs: counts it.
class CountedWorker {
public:
    CountedWorker();
    ~CountedWorker();
    CountedWorker(const CountedWorker &) = delete;
    CountedWorker &operator=(const CountedWorker &) = delete;
};

// Runs produce(index, slot) for every index in [0, count) on `threads`
// worker threads, and consume(index, slot) on the calling thread in index
// order, each as soon as its produce is done. slot is index % window: the
// caller keeps `window` result buffers, and no produce runs more than window
// indices ahead of consume. threads <= 1 runs both on the calling thread, one
// index after the other. An exception from produce stops the work and is
// rethrown here once every worker has stopped; callers that can name what
// failed catch it inside produce instead.
void orderedParallel(int count, int threads, int window, const std::function<void(int index, int slot)> &produce,
                     const std::function<void(int index, int slot)> &consume);

// Runs work(index) for every index in [0, count) on `threads` threads (the
// calling thread is one of them), each index exactly once, in no set order.
// For work whose results go straight to their own place: no hand-over, so no
// waking of the caller per index. An exception from work stops the rest and is
// rethrown here once every thread has stopped.
void parallelFor(int count, int threads, const std::function<void(int index)> &work);

} // namespace mq
