#pragma once
// How many cores this process may really use. std::thread::hardware_concurrency
// answers with every core of the machine, even under an affinity mask
// (taskset, a container's cpuset, a CI runner, a Windows job object) or a CPU
// quota; a pool sized by it puts several threads on each core it was given,
// and they spend their time waking each other. Every pool is sized here.

namespace mq {

// The cores the process may run on: its affinity mask, lowered to a CPU quota
// where one is set (cgroup cpu.max or cfs quota on Linux, a job object's
// hard cap on Windows). At least 1. Read once; an override wins.
int availableCores();

// Sets the count availableCores() answers, for benchmarks and tests comparing
// thread counts; 0 goes back to what the system says (read again).
void setAvailableCoresOverride(int cores);

} // namespace mq
