#pragma once
// The image layer: PNG files in their own pixel layout, and the few pixel
// operations the sprite model needs. Sprite data never goes through QImage,
// which converts layouts and would change the samples we hash and rewrite.

#include "atomicwrite.h"
#include "bigalloc.h"
#include "contenthash.h"
#include "inputfiles.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>
#include <vector>

namespace mq {

// Pixel storage comes zeroed from allocateZeroed, whose large blocks are
// fresh zero pages that cost nothing until written, and growing with
// resize() leaves the new bytes as they are instead of writing zeros over
// them. So a big canvas that
// is mostly transparent is never touched where nothing is painted. resize()
// therefore only gives zeros where the bytes beyond the size were zero:
// reset() and assign() still write every byte.
template <class T>
struct PixelAllocator {
    using value_type = T;
    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U> &)
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        if (void *p = allocateZeroed(n * sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t n) { freeZeroed(p, n * sizeof(T)); }
    template <class U>
    void construct(U *p)
    {
        ::new (static_cast<void *>(p)) U; // default-init: no write for bytes
    }
    template <class U, class... A>
    void construct(U *p, A &&...a)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const PixelAllocator<U> &) const
    {
        return true;
    }
};

using PixelBuffer = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

// 8-bit samples, rows top-down, channels interleaved in the PNG's own order:
// 4 = R,G,B,A; 3 = R,G,B; 2 = grey,alpha; 1 = grey.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    PixelBuffer data;

    Image() = default;
    Image(int w, int h, int c) { reset(w, h, c); }

    // Resizes and zero-fills, keeping the buffer's capacity for reuse.
    void reset(int w, int h, int c);
    std::size_t stride() const { return std::size_t(width) * std::size_t(channels); }
    std::uint8_t *row(int y) { return data.data() + std::size_t(y) * stride(); }
    const std::uint8_t *row(int y) const { return data.data() + std::size_t(y) * stride(); }
    const std::uint8_t *pixel(int x, int y) const { return row(y) + std::size_t(x) * std::size_t(channels); }
    bool isNull() const { return width <= 0 || height <= 0; }
};

// Decoding limits, set on every decode so a hostile file cannot make us
// allocate gigabytes.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::size_t kMaxDecodedBytes = std::size_t(256) << 20;

// Whether a w x h sprite region may be cut out: each side at most
// kMaxImageSide, and at most kMaxDecodedBytes as RGBA. Checked before anything
// is allocated, since metadata can ask for any size. why says what is wrong.
bool regionWithinLimits(long long w, long long h, QString *why = nullptr);

struct PngHeader {
    int width = 0;
    int height = 0;
    int channels = 0; // channels of the decoded layout (see decodePng)
};

// Decodes a PNG in its own layout, with no gamma, colour management or
// transparency key applied:
//   RGBA, RGB, grey+alpha at 8 bits: the stored samples (4, 3, 2 channels);
//   plain grey: 1 channel; depths below 8 bits scaled to 0..255;
//   16-bit files: the high byte of each sample, same channels;
//   palette files: RGB, or RGBA when the file has a tRNS chunk (the palette's
//   own alpha is part of its colours, not a transparency key).
bool decodePng(const QString &path, Image &out, QString *error = nullptr);
// A file's bytes, read with the same checks as decodePng (a regular file,
// within the size a decodable PNG can have).
bool readPngBytes(const QString &path, std::vector<std::uint8_t> &bytes, QString *error = nullptr);
bool decodePngBuffer(const std::uint8_t *bytes, std::size_t size, Image &out, QString *error = nullptr);

// Cuts a sprite region straight from a file: xr, yr are the region's left and
// bottom edges with yr counted upwards from the file's bottom edge. The result
// is w x h in the file's layout; what lies outside the file is zero. Decodes
// only as many rows as the region needs.
//
// KeyApplied is for atlases: a grey or RGB file with a tRNS colour key then
// arrives as RGBA, its key colour at alpha 0, as every PNG viewer shows it.
// Fingerprints and copies keep the file's own layout.
enum class RegionLayout { Own, KeyApplied };
// decodePng with the layout chosen: KeyApplied shows a whole file as a viewer
// does (previews, exports).
bool decodePng(const QString &path, RegionLayout layout, Image &out, QString *error = nullptr);
struct RegionRequest {
    QString path;
    int xr = 0, yr = 0, w = 0, h = 0;
    RegionLayout layout = RegionLayout::Own;
    // Also hash the file's bytes as read, and stamp the file before reading.
    bool hashAndStamp = false;
};
// What a read found besides the pixels, which go to the caller's image so
// its buffer can be kept from one read to the next.
struct RegionResult {
    QString error; // why the read failed, "" when it did not
    int fileHeight = 0;
    ContentHash hash; // with hashAndStamp
    FileStamp stamp;  // with hashAndStamp; invalid when none
};
bool readRegion(const RegionRequest &request, Image &out, RegionResult &result);
bool readRegion(const QString &path, int xr, int yr, int w, int h, Image &out, QString *error = nullptr);

// As readRegion, but hands the region over one row at a time, top to bottom,
// never holding it whole: each row is w pixels in the file's layout, zero
// outside the file, or nullptr for a row wholly outside the file (all zero).
// channels is set before the first row.
bool forEachRegionRow(const QString &path, int xr, int yr, int w, int h, int &channels,
                      const std::function<void(const std::uint8_t *row)> &sink, QString *error = nullptr);

// Region [left, left+w) x [top, top+h) in top-down coordinates, zero outside.
Image cut(const Image &src, int left, int top, int w, int h);
void cutInto(const Image &src, int left, int top, int w, int h, Image &out);

// Replaces dst's pixels with src's at (x, y), alpha included, no blending;
// what falls outside dst is dropped. Converts src to dst's layout when needed.
void paste(Image &dst, const Image &src, int x, int y);

// RGB gets alpha 255; grey and grey+alpha give R = G = B = grey.
Image toRgba(const Image &src);
// Converts to any layout; colour to grey uses the integer luma of ITU-R BT.601.
Image convert(const Image &src, int channels);

// Reflection about the anti-diagonal: a W x H image becomes H x W, and the
// result's pixel (c, r) is the source's (W-1-r, H-1-c).
Image reflectAntiDiagonal(const Image &src);

// A transparent RGBA canvas.
Image canvas(int w, int h);

struct EncodeOptions {
    int level = 6;     // zlib level
    int filters = -1;  // libspng filter choice mask; -1 = adaptive over all filters
    int strategy = -1; // zlib strategy; -1 = libspng's default
};

bool encodePng(const Image &img, std::vector<std::uint8_t> &png, const EncodeOptions &opts = {},
               QString *error = nullptr);

// Encodes and writes atomically (see writeFileAtomic).
bool writePng(const QString &path, const Image &img, const EncodeOptions &opts = {}, QString *error = nullptr);

} // namespace mq
