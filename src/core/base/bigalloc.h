#pragma once
// Memory for canvases and encoder buffers: zero until written, without
// writing zeros. Blocks of megabytes are mappings of their own, touched only
// where written.

#include <cstddef>

namespace mq {

// Zero-filled memory for n bytes, or null when there is none.
void *allocateZeroed(std::size_t n);
// Frees what allocateZeroed(n) gave, with the same n.
void freeZeroed(void *p, std::size_t n);

// Whether large blocks ask for huge pages (off by default). When the kernel
// has to compact memory to find a huge page, every thread of the process
// that touches new memory can wait for it: now and then for over 100 ms in
// the window, and on the command line packs of the same dump took from 0.17
// to 0.34 s with them (0.20-0.21 s without, and a fifth less memory), since
// a pack touches only part of each block and huge pages round that up.
void setHugePages(bool on);

// For a program that runs to its end and is gone (the command line): the
// heap that malloc serves the smaller blocks from asks for huge pages too,
// and keeps what is freed. A pack makes tens of thousands of strings and
// buffers, and faulting their pages in one at a time was a quarter of a pack
// that finds nothing to do. Linux with glibc only; call before the first
// thread starts. Under a limit on address space or data it keeps the heap
// to one arena instead (keepHeapToOneArena).
void preferHugePagesForHeap();

// Under a limit on address space: malloc keeps to the one heap it has
// instead of giving threads their own (glibc reserves 64 MiB of address
// space for each), so threads and buffers get what the limit leaves. Threads
// then share one lock for small blocks. Linux with glibc only.
void keepHeapToOneArena();

} // namespace mq
