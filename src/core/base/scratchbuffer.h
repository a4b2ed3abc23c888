#pragma once
// A working buffer kept between uses, so its pages stay mapped from one image
// to the next. It grows without keeping its bytes: every byte is written
// before it is read.

#include "bigalloc.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace mq {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer &) = delete;
    ScratchBuffer &operator=(const ScratchBuffer &) = delete;
    ~ScratchBuffer() { release(); }

    std::uint8_t *get() const { return m_bytes; }
    // Room for n bytes; throws std::bad_alloc when there is none.
    void ensure(std::size_t n)
    {
        if (n > m_capacity) {
            release();
            m_bytes = static_cast<std::uint8_t *>(allocateZeroed(n));
            if (!m_bytes)
                throw std::bad_alloc();
            m_capacity = n;
        }
    }
    void release()
    {
        freeZeroed(m_bytes, m_capacity);
        m_bytes = nullptr;
        m_capacity = 0;
    }
    // Frees it when it grew beyond keep, so memory follows what is in use.
    void releaseAbove(std::size_t keep)
    {
        if (m_capacity > keep)
            release();
    }

private:
    std::uint8_t *m_bytes = nullptr;
    std::size_t m_capacity = 0;
};

} // namespace mq
