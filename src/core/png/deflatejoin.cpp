// Finding a deflate stream's final block, and zero runs written by hand.
#include "deflatejoin.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mq {

namespace {

// Bits least significant first, as deflate packs them.
class BitReader {
public:
    BitReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size), m_bits(size * 8) {}
    std::size_t pos() const { return m_pos; }
    bool overrun() const { return m_pos > m_bits; }
    // At least 57 bits from pos on (zeros past the end).
    std::uint64_t peek64() const
    {
        const std::size_t byte = m_pos >> 3;
        std::uint64_t w = 0;
        if (byte + 8 <= m_size)
            std::memcpy(&w, m_data + byte, 8); // little-endian hosts only, as deflate's bit order
        else if (byte < m_size)
            std::memcpy(&w, m_data + byte, m_size - byte);
        return w >> (m_pos & 7);
    }
    std::uint32_t peek(int n) const { return std::uint32_t(peek64()) & ((1u << n) - 1); }
    std::uint32_t take(int n)
    {
        const std::uint32_t v = peek(n);
        m_pos += std::size_t(n);
        return v;
    }
    void skip(std::size_t n) { m_pos += n; }
    void align() { m_pos = (m_pos + 7) & ~std::size_t(7); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size, m_bits, m_pos = 0;
};

// A canonical Huffman code as a table of the next kPrimaryBits bits, with a
// second table per prefix for longer codes: a code of every block is built
// anew, and a full 15-bit table would cost more to fill than the block to walk.
struct Huffman {
    static constexpr int kPrimaryBits = 10;
    static constexpr std::uint32_t kLink = 1u << 31;
    // Symbol entries: symbol << 4 | code length; links: kLink | sub-table
    // offset << 4 | its bits. 0 = no code.
    std::uint32_t primary[1 << kPrimaryBits];
    std::vector<std::uint32_t> sub;

    bool build(const std::uint8_t *lengths, int count)
    {
        int counts[16] = {}, next[16] = {};
        int maxLen = 0;
        for (int s = 0; s < count; ++s) {
            ++counts[lengths[s]];
            maxLen = std::max<int>(maxLen, lengths[s]);
        }
        counts[0] = 0;
        for (int len = 1, code = 0; len <= 15; ++len) {
            code = (code + counts[len - 1]) << 1;
            next[len] = code;
        }
        std::fill(std::begin(primary), std::end(primary), 0u);
        sub.clear();
        const int subBits = std::max(0, maxLen - kPrimaryBits);
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (!len)
                continue;
            const int code = next[len]++;
            if (code >= (1 << len))
                return false; // over-subscribed
            std::uint32_t rev = 0;
            for (int b = 0; b < len; ++b)
                rev |= std::uint32_t((code >> b) & 1) << (len - 1 - b);
            const std::uint32_t entry = std::uint32_t(s) << 4 | std::uint32_t(len);
            if (len <= kPrimaryBits) {
                for (std::uint32_t k = rev; k < (1u << kPrimaryBits); k += 1u << len)
                    primary[k] = entry;
                continue;
            }
            std::uint32_t &link = primary[rev & ((1u << kPrimaryBits) - 1)];
            if (!(link & kLink)) {
                link = kLink | std::uint32_t(sub.size()) << 4 | std::uint32_t(subBits);
                sub.resize(sub.size() + (std::size_t(1) << subBits), 0);
            }
            const std::size_t base = (link & ~kLink) >> 4;
            const int rest = len - kPrimaryBits;
            for (std::uint32_t k = rev >> kPrimaryBits; k < (1u << subBits); k += 1u << rest)
                sub[base + k] = entry;
        }
        return true;
    }
    // The entry for the code at the front of bits (symbol << 4 | length), or 0.
    std::uint32_t lookup(std::uint64_t bits) const
    {
        const std::uint32_t e = primary[bits & ((1u << kPrimaryBits) - 1)];
        if (!(e & kLink))
            return e;
        const std::size_t base = (e & ~kLink) >> 4;
        return sub[base + ((bits >> kPrimaryBits) & ((1u << (e & 15)) - 1))];
    }
    // The next symbol, or -1.
    int decode(BitReader &in) const
    {
        const std::uint32_t e = lookup(in.peek64());
        if (!e)
            return -1;
        in.skip(e & 15);
        return int(e >> 4);
    }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Walks one compressed block's symbols without producing output. A load
// gives at least 57 bits: several literals, or a length's rest (at most
// 5 + 15 + 13 bits) after its code.
bool skipSymbols(BitReader &in, const Huffman &litlen, const Huffman &dist)
{
    std::uint64_t w = 0;
    int avail = 0;
    std::size_t used = 0;
    auto load = [&] {
        in.skip(used);
        used = 0;
        w = in.peek64();
        avail = 57;
    };
    for (;;) {
        if (avail < 15) {
            load();
            if (in.overrun())
                return false;
        }
        const std::uint32_t e = litlen.lookup(w);
        if (!e)
            return false;
        const int sym = int(e >> 4), len = int(e & 15);
        w >>= len;
        avail -= len;
        used += std::size_t(len);
        if (sym < 256)
            continue;
        if (sym == 256) {
            in.skip(used);
            return !in.overrun();
        }
        if (sym > 285)
            return false;
        if (avail < 33)
            load();
        const int lengthExtra = kLengthExtra[sym - 257];
        w >>= lengthExtra;
        const std::uint32_t d = dist.lookup(w);
        if (!d || (d >> 4) > 29)
            return false;
        const int rest = lengthExtra + int(d & 15) + kDistExtra[d >> 4];
        w >>= int(d & 15) + kDistExtra[d >> 4];
        avail -= rest;
        used += std::size_t(rest);
    }
}

constexpr std::size_t kNoFinalBlock = ~std::size_t(0);

// Finds where the final block starts and where the stream ends, in bits.
// With endsAtSize, a block that is not final but ends on the last bit of
// data ends the walk too, with finalBit = kNoFinalBlock.
bool locateFinalBlock(const std::uint8_t *data, std::size_t size, std::size_t &finalBit, std::size_t &endBit,
                      bool endsAtSize = false)
{
    BitReader in(data, size);
    Huffman litlen, dist, lengthsCode;
    for (;;) {
        const std::size_t start = in.pos();
        const bool final = in.take(1);
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            in.align();
            const std::uint32_t len = in.take(16);
            if ((in.take(16) ^ 0xffff) != len)
                return false;
            in.skip(std::size_t(len) * 8);
        } else if (type == 1) {
            std::uint8_t l[288], d[32];
            std::fill(l, l + 144, 8);
            std::fill(l + 144, l + 256, 9);
            std::fill(l + 256, l + 280, 7);
            std::fill(l + 280, l + 288, 8);
            std::fill(d, d + 32, 5);
            if (!litlen.build(l, 288) || !dist.build(d, 32) || !skipSymbols(in, litlen, dist))
                return false;
        } else if (type == 2) {
            const int hlit = int(in.take(5)) + 257, hdist = int(in.take(5)) + 1, hclen = int(in.take(4)) + 4;
            static const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            std::uint8_t cl[19] = {};
            for (int k = 0; k < hclen; ++k)
                cl[order[k]] = std::uint8_t(in.take(3));
            if (!lengthsCode.build(cl, 19))
                return false;
            std::uint8_t lengths[320] = {};
            for (int k = 0; k < hlit + hdist;) {
                const int sym = lengthsCode.decode(in);
                if (sym < 0 || in.overrun())
                    return false;
                int repeat = 1, value = sym;
                if (sym == 16) {
                    if (k == 0)
                        return false;
                    value = lengths[k - 1];
                    repeat = 3 + int(in.take(2));
                } else if (sym == 17) {
                    value = 0;
                    repeat = 3 + int(in.take(3));
                } else if (sym == 18) {
                    value = 0;
                    repeat = 11 + int(in.take(7));
                }
                if (k + repeat > hlit + hdist)
                    return false;
                std::fill(lengths + k, lengths + k + repeat, std::uint8_t(value));
                k += repeat;
            }
            if (!litlen.build(lengths, hlit) || !dist.build(lengths + hlit, hdist) || !skipSymbols(in, litlen, dist))
                return false;
        } else {
            return false;
        }
        if (in.overrun())
            return false;
        if (final) {
            finalBit = start;
            endBit = in.pos();
            return true;
        }
        if (endsAtSize && in.pos() == size * 8) {
            finalBit = kNoFinalBlock;
            endBit = in.pos();
            return true;
        }
    }
}

class BitWriter {
public:
    explicit BitWriter(std::uint8_t *out) : m_out(out) {}
    // Fields go least significant bit first.
    void put(std::uint32_t value, int n)
    {
        for (int b = 0; b < n; ++b)
            bit((value >> b) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(std::uint32_t code, int n)
    {
        for (int b = n - 1; b >= 0; --b)
            bit((code >> b) & 1);
    }
    void zeros(std::size_t n)
    {
        while (n && (m_pos & 7)) {
            bit(0);
            --n;
        }
        std::memset(m_out + (m_pos >> 3), 0, n >> 3);
        m_pos += n & ~std::size_t(7);
        for (n &= 7; n; --n)
            bit(0);
    }
    void alignedStoredEmpty()
    {
        put(0, 3); // not final, stored
        zeros((8 - (m_pos & 7)) & 7);
        const std::uint8_t lenNlen[4] = {0, 0, 0xff, 0xff};
        std::memcpy(m_out + (m_pos >> 3), lenNlen, 4);
        m_pos += 32;
    }
    std::size_t bytes() const { return (m_pos + 7) >> 3; }

private:
    void bit(std::uint32_t b)
    {
        if (!(m_pos & 7))
            m_out[m_pos >> 3] = 0;
        m_out[m_pos >> 3] |= std::uint8_t(b << (m_pos & 7));
        ++m_pos;
    }
    std::uint8_t *m_out;
    std::size_t m_pos = 0;
};

} // namespace

std::size_t unfinishDeflate(std::uint8_t *data, std::size_t size)
{
    std::size_t finalBit = 0, endBit = 0;
    if (!locateFinalBlock(data, size, finalBit, endBit) || (endBit + 7) / 8 > size)
        return 0;
    data[finalBit >> 3] &= std::uint8_t(~(1u << (finalBit & 7)));
    // Whatever padding followed the end goes; the stored block comes there.
    if (endBit & 7)
        data[endBit >> 3] &= std::uint8_t((1u << (endBit & 7)) - 1);
    std::size_t bit = endBit + 3; // not final, stored: three zero bits
    std::size_t byte = (bit + 7) / 8;
    if ((endBit >> 3) < byte && (endBit & 7) == 0)
        data[endBit >> 3] = 0;
    for (std::size_t k = (endBit >> 3) + 1; k < byte; ++k)
        data[k] = 0;
    const std::uint8_t lenNlen[4] = {0, 0, 0xff, 0xff};
    std::memcpy(data + byte, lenNlen, 4);
    return byte + 4;
}

bool isUnfinishedDeflate(const std::uint8_t *data, std::size_t size)
{
    std::size_t finalBit = 0, endBit = 0;
    return size > 0 && locateFinalBlock(data, size, finalBit, endBit, true) && finalBit == kNoFinalBlock;
}

std::size_t zeroRunBlockBound(std::size_t zeros)
{
    return zeros / 1024 + 128;
}

std::size_t zeroRunBlock(std::uint8_t *out, std::size_t zeros, bool last)
{
    BitWriter w(out);
    w.put(last ? 1 : 0, 1);
    w.put(2, 2);  // dynamic Huffman codes
    w.put(29, 5); // 286 literal/length codes (up to 285, length 258)
    w.put(0, 5);  // one distance code
    w.put(14, 4); // 18 code length codes, enough to reach the code for length 1
    // Code length code lengths in their order 16, 17, 18, 0, 8, 7, 9, 6, 10,
    // 5, 11, 4, 12, 3, 13, 2, 14, 1: only 18 (1 bit), 2 and 1 (2 bits each).
    static const std::uint8_t clLengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (std::uint8_t v : clLengths)
        w.put(v, 3);
    // Their canonical codes: 18 = 0, 1 = 10, 2 = 11.
    auto zerosRun = [&](int n) {
        w.code(0, 1);
        w.put(std::uint32_t(n - 11), 7);
    };
    w.code(3, 2);  // literal 0: length 2
    zerosRun(138); // literals 1-138
    zerosRun(117); // literals 139-255
    w.code(3, 2);  // end of block: length 2
    zerosRun(28);  // lengths 257-284
    w.code(2, 2);  // 285 (length 258): length 1
    w.code(2, 2);  // distance code 0 (distance 1): length 1
    // Literal/length codes: 285 = 0, literal 0 = 10, end = 11; distance 0 = 0.
    if (zeros) {
        w.code(2, 2);
        const std::size_t rest = zeros - 1;
        w.zeros(rest / 258 * 2);
        for (std::size_t k = 0; k < rest % 258; ++k)
            w.code(2, 2);
    }
    w.code(3, 2);
    if (!last)
        w.alignedStoredEmpty();
    return w.bytes();
}

std::uint32_t adler32Zeros(std::uint32_t adler, std::size_t n)
{
    constexpr std::uint32_t kMod = 65521;
    const std::uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
    return std::uint32_t((s2 + (n % kMod) * s1) % kMod) << 16 | std::uint32_t(s1);
}

} // namespace mq
