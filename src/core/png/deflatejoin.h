#pragma once
// Joining raw deflate streams into one, so that runs of zeros (transparent
// space in an atlas) can be written by hand while only the painted rows go
// through the deflater. Each piece ends byte-aligned (an empty stored block,
// as a sync flush writes), so the next one starts on a byte.

#include <cstddef>
#include <cstdint>

namespace mq {

// data holds one complete raw deflate stream of size bytes whose last block
// is final (what libdeflate writes). Clears that final flag and appends an
// empty stored block, so another piece may follow. data needs 5 bytes of
// room past size. Returns the new size, or 0 when the stream cannot be read.
std::size_t unfinishDeflate(std::uint8_t *data, std::size_t size);

// Whether data holds whole deflate blocks, none of them final, the last one
// ending on its last bit: a piece as unfinishDeflate leaves it, after which
// the next piece's first block starts on the next byte.
bool isUnfinishedDeflate(const std::uint8_t *data, std::size_t size);

// At most this many bytes for zeroRunBlock(zeros, ...).
std::size_t zeroRunBlockBound(std::size_t zeros);
// Writes a run of zeros as one deflate block (a literal zero, then repeats
// at distance 1 under a three-code Huffman table: 2 bits per 258 bytes),
// final when last; otherwise followed by an empty stored block. Returns the
// bytes written.
std::size_t zeroRunBlock(std::uint8_t *out, std::size_t zeros, bool last);

// Adler-32 of what adler covered followed by n zero bytes.
std::uint32_t adler32Zeros(std::uint32_t adler, std::size_t n);

} // namespace mq
