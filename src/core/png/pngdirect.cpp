// Inflating and unfiltering a PNG's image data with libdeflate.
#include "pngdirect.h"
#include "scratchbuffer.h"
#include "threadlocal.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace mq::pngdirect {

namespace {

// Image data chunks longer than this are left to libspng, which refuses
// chunks beyond the limit it is given.
constexpr std::uint32_t kMaxChunkBytes = 16u << 20;
// Buffers above this size are freed after use (see releaseLarge).
constexpr std::size_t kKeptBytes = std::size_t(4) << 20;

std::uint32_t be32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// Each thread's buffers and decompressor.
struct Scratch {
    ScratchBuffer pixels;            // the inflated image, filter bytes included
    ScratchBuffer joined;            // the IDAT chunks' contents, when there are several
    std::vector<std::uint8_t> zeros; // the row above the first
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
};

Scratch &scratch()
{
    MQ_THREAD_LOCAL(Scratch, own);
    return own;
}

inline std::uint8_t paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// Undoes the filter of each of the first `rows` rows in place. B is the
// distance to the corresponding byte of the pixel to the left.
template <int B>
bool unfilter(std::uint8_t *base, std::size_t stride, std::size_t rowBytes, int rows, const std::uint8_t *zeros)
{
    constexpr std::size_t b = B;
    const std::uint8_t *prev = zeros;
    for (int y = 0; y < rows; ++y) {
        std::uint8_t *cur = base + std::size_t(y) * stride + 1;
        switch (cur[-1]) {
        case 0: break;
        case 1:
            for (std::size_t i = b; i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + cur[i - b]);
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + prev[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < b && i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + (prev[i] >> 1));
            for (std::size_t i = b; i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + ((cur[i - b] + prev[i]) >> 1));
            break;
        case 4:
            // With nothing to the left, the predictor is the byte above.
            for (std::size_t i = 0; i < b && i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + prev[i]);
            for (std::size_t i = b; i < rowBytes; ++i)
                cur[i] = std::uint8_t(cur[i] + paeth(cur[i - b], prev[i], prev[i - b]));
            break;
        default: return false;
        }
        prev = cur;
    }
    return true;
}

bool inflateRowsUnchecked(const std::uint8_t *png, std::size_t size, std::uint32_t width, std::uint32_t height,
                          int bytesPerPixel, int rows, Rows &out)
{
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(png, kSignature, 8) != 0 || width == 0 || height == 0 || rows <= 0
        || std::uint32_t(rows) > height || bytesPerPixel < 1 || bytesPerPixel > 4)
        return false;
    Scratch &own = scratch();
    ScratchBuffer &t_pixels = own.pixels, &t_joined = own.joined;
    std::vector<std::uint8_t> &t_zeros = own.zeros;
    auto &t_decompressor = own.decompressor;

    // The IDAT run and the IEND after it, each chunk whole and with its CRC.
    // Chunks before the first IDAT were read by libspng.
    const std::uint8_t *data = nullptr;
    std::size_t dataSize = 0;
    using Parts = std::vector<std::pair<const std::uint8_t *, std::uint32_t>>;
    MQ_THREAD_LOCAL(Parts, parts);
    parts.clear();
    bool inRun = false;
    for (std::size_t pos = 8;;) {
        if (size - pos < 12)
            return false;
        const std::uint32_t len = be32(png + pos);
        if (len > kMaxChunkBytes || size - pos - 12 < len)
            return false;
        const std::uint8_t *type = png + pos + 4;
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (idat || inRun) {
            if (libdeflate_crc32(0, type, std::size_t(len) + 4) != be32(type + 4 + len))
                return false;
            if (!idat) {
                if (std::memcmp(type, "IEND", 4) != 0 || len != 0)
                    return false;
                break;
            }
            if (len == 0)
                return false;
            parts.emplace_back(type + 4, len);
            dataSize += len;
            inRun = true;
        }
        pos += std::size_t(len) + 12;
    }
    if (parts.size() == 1) {
        data = parts.front().first;
    } else {
        t_joined.ensure(dataSize);
        std::uint8_t *joined = t_joined.get();
        std::size_t at = 0;
        for (const auto &[p, n] : parts) {
            std::memcpy(joined + at, p, n);
            at += n;
        }
        data = joined;
    }

    const std::size_t rowBytes = std::size_t(width) * std::size_t(bytesPerPixel);
    const std::size_t stride = rowBytes + 1;
    const std::size_t total = stride * std::size_t(height);
    t_pixels.ensure(total);
    std::uint8_t *pixels = t_pixels.get();
    if (!t_decompressor) {
        t_decompressor.reset(libdeflate_alloc_decompressor());
        if (!t_decompressor)
            return false;
    }
    // Exactly the image's bytes, from the whole of the IDAT run: anything
    // short, long or left over is left to libspng.
    std::size_t consumed = 0;
    if (libdeflate_zlib_decompress_ex(t_decompressor.get(), data, dataSize, pixels, total, &consumed, nullptr)
            != LIBDEFLATE_SUCCESS
        || consumed != dataSize)
        return false;
    if (t_zeros.size() < rowBytes)
        t_zeros.resize(rowBytes, 0);
    bool ok = false;
    switch (bytesPerPixel) {
    case 1: ok = unfilter<1>(pixels, stride, rowBytes, rows, t_zeros.data()); break;
    case 2: ok = unfilter<2>(pixels, stride, rowBytes, rows, t_zeros.data()); break;
    case 3: ok = unfilter<3>(pixels, stride, rowBytes, rows, t_zeros.data()); break;
    default: ok = unfilter<4>(pixels, stride, rowBytes, rows, t_zeros.data()); break;
    }
    if (!ok)
        return false;
    out.data = pixels + 1;
    out.stride = stride;
    return true;
}

} // namespace

bool inflateRows(const std::uint8_t *png, std::size_t size, std::uint32_t width, std::uint32_t height,
                 int bytesPerPixel, int rows, Rows &out)
{
    out = Rows();
    // Short of memory, the streaming decoder may still manage.
    try {
        return inflateRowsUnchecked(png, size, width, height, bytesPerPixel, rows, out);
    } catch (const std::bad_alloc &) {
        releaseLarge();
        return false;
    }
}

void releaseLarge()
{
    Scratch &own = scratch();
    ScratchBuffer &t_pixels = own.pixels, &t_joined = own.joined;
    std::vector<std::uint8_t> &t_zeros = own.zeros;
    t_pixels.releaseAbove(kKeptBytes);
    t_joined.releaseAbove(kKeptBytes);
    if (t_zeros.capacity() > kKeptBytes)
        std::vector<std::uint8_t>().swap(t_zeros);
}

} // namespace mq::pngdirect
