// PNG decoding and encoding on libspng.
#include "image.h"
#include "inputfiles.h"

#include <QFile>
#include <QFileInfo>

#include "pngdirect.h"
#include "spngsupport.h"
#include "threadlocal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mq {
using namespace spngsupport;

namespace {

bool readFile(const QString &path, std::vector<std::uint8_t> &bytes, QString *error, FileStamp *stamp = nullptr)
{
    {
        std::filebuf file;
        qint64 size = 0;
        if (openRegularQuickly(path, file, size, stamp) && size <= qint64(kMaxDecodedBytes)) {
            bytes.resize(std::size_t(size));
            if (size == 0 || file.sgetn(reinterpret_cast<char *>(bytes.data()), std::streamsize(size)) == size)
                return true;
        }
    }
    if (stamp)
        *stamp = FileStamp();
    // What the quick way could not read whole is read the usual way, which
    // says what is wrong.
    // One stat, checked before opening: a FIFO would block the open, a device
    // never ends. Packing reads tens of thousands of files, so each costs as
    // few system calls as can be.
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(error, info.exists() ? QStringLiteral("not a regular file") : QStringLiteral("no such file"));
    const qint64 size = info.size();
    // A compressed PNG larger than this cannot decode within our limits anyway.
    if (size > qint64(kMaxDecodedBytes))
        return fail(error, QStringLiteral("file is too large (%1 bytes)").arg(size));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(error, f.errorString());
    // As long as stat said: a file cut short since reads as what is there.
    bytes.resize(std::size_t(size));
    const qint64 n = size > 0 ? f.read(reinterpret_cast<char *>(bytes.data()), size) : 0;
    if (n < 0)
        return fail(error, f.errorString());
    bytes.resize(std::size_t(n));
    return true;
}

// How a file's pixels are decoded: the libspng format, the channels we keep,
// and whether samples arrive as 16 bits to be cut down to their high byte.
struct Plan {
    int fmt = SPNG_FMT_PNG;
    int flags = 0;
    int channels = 4;
    bool wide = false;
};

bool open(Ctx &ctx, const std::uint8_t *bytes, std::size_t size, spng_ihdr &ihdr, Plan &plan, bool applyKey,
          QString *error)
{
    ctx.reset(spng_ctx_new(0));
    if (!ctx)
        return fail(error, QStringLiteral("out of memory"));
    spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide);
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    int rc = spng_set_png_buffer(ctx.get(), bytes, size);
    if (!rc)
        rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc)
        return fail(error, QStringLiteral("not a readable PNG (%1)").arg(spngText(rc)));

    // clang-format off
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: plan.channels = 4; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: plan.channels = 3; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: plan.channels = 2; break;
    case SPNG_COLOR_TYPE_GRAYSCALE: plan.channels = 1; break;
    case SPNG_COLOR_TYPE_INDEXED: {
        spng_trns trns;
        const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
        plan.channels = hasTrns ? 4 : 3;
        plan.fmt = hasTrns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        plan.flags = hasTrns ? SPNG_DECODE_TRNS : 0;
        break;
    }
    default:
        return fail(error, QStringLiteral("unsupported PNG colour type %1").arg(ihdr.color_type));
    }
    // clang-format on
    if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
        if (ihdr.bit_depth == 16)
            plan.wide = true;
        else if (ihdr.bit_depth < 8)
            plan.fmt = SPNG_FMT_G8; // libspng scales 1, 2 and 4-bit grey to 0..255
    }
    // A grey or RGB file whose tRNS chunk names one colour as transparent:
    // as RGBA, that colour gets alpha 0. libspng compares the stored samples
    // (all 16 bits, the unscaled grey), so the key is exact.
    if (applyKey && (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR)) {
        spng_trns trns;
        if (spng_get_trns(ctx.get(), &trns) == 0) {
            plan.channels = 4;
            plan.wide = ihdr.bit_depth == 16;
            plan.fmt = plan.wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
            plan.flags = SPNG_DECODE_TRNS;
        }
    }
    const std::size_t decoded = std::size_t(ihdr.width) * ihdr.height * plan.channels * (plan.wide ? 2 : 1);
    if (decoded > kMaxDecodedBytes)
        return fail(error, QStringLiteral("image is too large (%1 x %2)").arg(ihdr.width).arg(ihdr.height));
    return true;
}

void narrow(const std::uint8_t *wide, std::uint8_t *out, std::size_t samples)
{
    const auto *w = reinterpret_cast<const std::uint16_t *>(wide);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = std::uint8_t(w[i] >> 8);
}

// A thread's decoding buffer above this size is freed after use.
constexpr std::size_t kKeptScratchBytes = std::size_t(4) << 20;

std::atomic<bool> s_directDecoding{true};
std::atomic<std::uint64_t> s_directDecodes{0};

// Files whose inflated image data is larger than this are streamed through
// libspng a row at a time, as before: the direct way holds it whole.
constexpr std::size_t kMaxDirectBytes = std::size_t(32) << 20;

// The common layouts whole through libdeflate (see pngdirect.h), expanded to
// the plan's layout as libspng would give it. True when the rows were handed
// to sink; false when the file is left to libspng, with nothing handed over
// (touched says whether ctx was asked anything since it was opened).
// Needs the whole image data inflated, so it is taken only when most rows
// are wanted (libspng stops at the last one needed).
template <typename Sink>
bool decodeDirect(spng_ctx *ctx, const spng_ihdr &ihdr, const Plan &plan, const std::uint8_t *bytes, std::size_t size,
                  int rows, Sink &&sink, bool &touched)
{
    touched = false;
    if (!s_directDecoding.load(std::memory_order_relaxed) || ihdr.bit_depth != 8 || ihdr.interlace_method != 0
        || plan.wide || std::uint32_t(rows) * 2 < ihdr.height)
        return false;
    int stored = 0; // bytes per pixel in the file
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: stored = 4; break;
    case SPNG_COLOR_TYPE_TRUECOLOR: stored = 3; break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: stored = 2; break;
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED: stored = 1; break;
    default: return false;
    }
    const std::size_t width = ihdr.width;
    if ((width * std::size_t(stored) + 1) * ihdr.height > kMaxDirectBytes)
        return false;
    // Has libspng read every chunk before the image data, and found them sound?
    touched = true;
    spng_trns trns{};
    const int trnsRc = spng_get_trns(ctx, &trns);
    if (trnsRc != 0 && trnsRc != SPNG_ECHUNKAVAIL)
        return false;
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    // Palette entries as RGBA; the tRNS alpha only where libspng applies it.
    std::uint8_t palette[256][4];
    unsigned entries = 0;
    if (indexed) {
        spng_plte plte{};
        if (spng_get_plte(ctx, &plte) != 0 || plte.n_entries == 0 || plte.n_entries > 256)
            return false;
        entries = plte.n_entries;
        const bool alpha = plan.flags & SPNG_DECODE_TRNS;
        if (alpha && (trnsRc != 0 || trns.n_type3_entries > entries))
            return false;
        for (unsigned k = 0; k < entries; ++k) {
            palette[k][0] = plte.entries[k].red;
            palette[k][1] = plte.entries[k].green;
            palette[k][2] = plte.entries[k].blue;
            palette[k][3] = alpha && k < trns.n_type3_entries ? trns.type3_alpha[k] : 255;
        }
    }
    // A grey or RGB file read as RGBA has its tRNS colour key applied.
    const bool keyed = !indexed && plan.channels != stored;
    if (keyed && (plan.channels != 4 || trnsRc != 0 || stored == 2))
        return false;
    if (indexed && plan.channels != 3 && plan.channels != 4)
        return false;

    pngdirect::Rows data;
    if (!pngdirect::inflateRows(bytes, size, ihdr.width, ihdr.height, stored, rows, data))
        return false;
    struct Release {
        ~Release() { pngdirect::releaseLarge(); }
    } release;
    if (indexed) {
        // An index beyond the palette is for libspng to judge.
        std::uint8_t highest = 0;
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t *row = data.data + std::size_t(y) * data.stride;
            for (std::size_t x = 0; x < width; ++x)
                highest = std::max(highest, row[x]);
        }
        if (highest >= entries)
            return false;
    }
    if (!indexed && !keyed) {
        for (int y = 0; y < rows; ++y)
            sink(y, data.data + std::size_t(y) * data.stride);
        s_directDecodes.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    MQ_THREAD_LOCAL(std::vector<std::uint8_t>, line);
    line.resize(width * std::size_t(plan.channels));
    const int channels = plan.channels;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *s = data.data + std::size_t(y) * data.stride;
        std::uint8_t *d = line.data();
        if (indexed && channels == 4) {
            for (std::size_t x = 0; x < width; ++x, d += 4)
                std::memcpy(d, palette[s[x]], 4);
        } else if (indexed) {
            for (std::size_t x = 0; x < width; ++x, d += 3)
                std::memcpy(d, palette[s[x]], 3);
        } else if (stored == 1) {
            for (std::size_t x = 0; x < width; ++x, d += 4) {
                d[0] = d[1] = d[2] = s[x];
                d[3] = s[x] == trns.gray ? 0 : 255;
            }
        } else {
            for (std::size_t x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = s[0] == trns.red && s[1] == trns.green && s[2] == trns.blue ? 0 : 255;
            }
        }
        sink(y, line.data());
    }
    if (line.capacity() > kKeptScratchBytes)
        std::vector<std::uint8_t>().swap(line);
    s_directDecodes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Decodes rows [0, rowsNeeded) and hands each to sink(y, row). Interlaced
// files are decoded whole, since their rows only complete at the last pass.
// onHeader sees the header first and says how many rows are needed.
template <typename Header, typename Sink>
bool decodeRows(const std::uint8_t *bytes, std::size_t size, Header &&onHeader, Sink &&sink, QString *error,
                bool applyKey = false)
{
    Ctx ctx;
    spng_ihdr ihdr{};
    Plan plan;
    if (!open(ctx, bytes, size, ihdr, plan, applyKey, error))
        return false;
    const int rowsNeeded = onHeader(ihdr, plan);
    if (rowsNeeded <= 0)
        return true;
    const std::size_t samplesPerRow = std::size_t(ihdr.width) * plan.channels;
    const std::size_t rowBytes = samplesPerRow * (plan.wide ? 2 : 1);
    const int rows = std::min<int>(rowsNeeded, int(ihdr.height));
    bool touched = false;
    if (decodeDirect(ctx.get(), ihdr, plan, bytes, size, rows, sink, touched))
        return true;
    // libspng decides the rest from a fresh start, as if never asked before.
    if (touched) {
        plan = Plan();
        if (!open(ctx, bytes, size, ihdr, plan, applyKey, error))
            return false;
    }
    MQ_THREAD_LOCAL(std::vector<std::uint8_t>, scratch);
    MQ_THREAD_LOCAL(std::vector<std::uint8_t>, narrowRow);
    if (plan.wide)
        narrowRow.resize(samplesPerRow);

    auto deliver = [&](int y, const std::uint8_t *raw) {
        if (plan.wide) {
            narrow(raw, narrowRow.data(), samplesPerRow);
            sink(y, narrowRow.data());
        } else {
            sink(y, raw);
        }
    };

    int rc = 0;
    if (ihdr.interlace_method != 0) {
        std::size_t len = 0;
        rc = spng_decoded_image_size(ctx.get(), plan.fmt, &len);
        if (!rc) {
            scratch.resize(len);
            rc = spng_decode_image(ctx.get(), scratch.data(), len, plan.fmt, plan.flags);
        }
        // The whole image is held only while it is handed over: a worker
        // thread keeps no large buffer between files, so memory follows the
        // decodes in flight, not every thread's largest file.
        struct Release {
            std::vector<std::uint8_t> &buffer;
            ~Release()
            {
                if (buffer.capacity() > kKeptScratchBytes)
                    std::vector<std::uint8_t>().swap(buffer);
            }
        } release{scratch};
        if (rc)
            return fail(error, QStringLiteral("corrupt PNG data (%1)").arg(spngText(rc)));
        for (int y = 0; y < rows; ++y)
            deliver(y, scratch.data() + std::size_t(y) * rowBytes);
        return true;
    }

    rc = spng_decode_image(ctx.get(), nullptr, 0, plan.fmt, plan.flags | SPNG_DECODE_PROGRESSIVE);
    if (rc)
        return fail(error, QStringLiteral("corrupt PNG data (%1)").arg(spngText(rc)));
    scratch.resize(rowBytes);
    for (int y = 0; y < rows; ++y) {
        rc = spng_decode_row(ctx.get(), scratch.data(), rowBytes);
        if (rc != 0 && !(rc == SPNG_EOI && y == int(ihdr.height) - 1))
            return fail(error, QStringLiteral("corrupt PNG data (%1)").arg(spngText(rc)));
        deliver(y, scratch.data());
    }
    return true;
}

// The file being decoded, read whole.
std::vector<std::uint8_t> &fileBytes()
{
    MQ_THREAD_LOCAL(std::vector<std::uint8_t>, bytes);
    return bytes;
}

} // namespace

void setPngDecoder(PngDecoder decoder)
{
    s_directDecoding.store(decoder == PngDecoder::Direct);
}

std::uint64_t directPngDecodes()
{
    return s_directDecodes.load();
}

namespace {

// A whole file into out, its colour key applied or not.
bool decodeWhole(const std::uint8_t *bytes, std::size_t size, Image &out, QString *error, bool applyKey)
{
    out.reset(0, 0, 0);
    return decodeRows(
        bytes, size,
        [&](const spng_ihdr &h, const Plan &p) {
            out.reset(int(h.width), int(h.height), p.channels);
            return int(h.height);
        },
        [&](int y, const std::uint8_t *row) { std::memcpy(out.row(y), row, out.stride()); }, error, applyKey);
}

} // namespace

bool decodePngBuffer(const std::uint8_t *bytes, std::size_t size, Image &out, QString *error)
{
    return decodeWhole(bytes, size, out, error, false);
}

bool readPngBytes(const QString &path, std::vector<std::uint8_t> &bytes, QString *error)
{
    return readFile(path, bytes, error);
}

bool decodePng(const QString &path, Image &out, QString *error)
{
    if (!readFile(path, fileBytes(), error))
        return false;
    return decodePngBuffer(fileBytes().data(), fileBytes().size(), out, error);
}

bool decodePng(const QString &path, RegionLayout layout, Image &out, QString *error)
{
    return readFile(path, fileBytes(), error)
           && decodeWhole(fileBytes().data(), fileBytes().size(), out, error, layout == RegionLayout::KeyApplied);
}

bool regionWithinLimits(long long w, long long h, QString *why)
{
    const long long side = kMaxImageSide;
    if (w <= side && h <= side && std::max(w, 0LL) * std::max(h, 0LL) * 4 <= (long long)kMaxDecodedBytes)
        return true;
    return fail(why, QStringLiteral("its region of %1 x %2 pixels is beyond the limits of %3 pixels a side and %4 MiB")
                         .arg(w)
                         .arg(h)
                         .arg(side)
                         .arg(kMaxDecodedBytes >> 20));
}

namespace {

// Where a region (xr, yr counted up from the file's bottom edge) meets a file:
// the region's top row and overlapping columns in file coordinates, and how
// many rows to decode (down to the region's bottom row; 0 when it misses).
struct RegionSpan {
    long long top = 0, x0 = 0, x1 = 0;
    int rowsToDecode = 0;
};

RegionSpan spanOf(const spng_ihdr &hdr, int xr, int yr, int w, int h)
{
    RegionSpan s;
    s.top = (long long)hdr.height - yr - h;
    s.x0 = std::max<long long>(xr, 0);
    s.x1 = std::min<long long>((long long)xr + w, hdr.width);
    const long long bottom = std::min<long long>(s.top + h, hdr.height);
    if (s.x0 < s.x1 && bottom > 0 && s.top < (long long)hdr.height)
        s.rowsToDecode = int(bottom);
    return s;
}

} // namespace

bool forEachRegionRow(const QString &path, int xr, int yr, int w, int h, int &channels,
                      const std::function<void(const std::uint8_t *)> &sink, QString *error)
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    channels = 0;
    if (!regionWithinLimits(w, h, error))
        return false;
    if (!readFile(path, fileBytes(), error))
        return false;
    MQ_THREAD_LOCAL(std::vector<std::uint8_t>, line);
    RegionSpan span;
    int delivered = 0;
    const bool ok = decodeRows(
        fileBytes().data(), fileBytes().size(),
        [&](const spng_ihdr &hdr, const Plan &p) {
            channels = p.channels;
            span = spanOf(hdr, xr, yr, w, h);
            // What lies outside the file stays zero in every row.
            if (span.rowsToDecode)
                line.assign(std::size_t(w) * std::size_t(p.channels), 0);
            return span.rowsToDecode;
        },
        [&](int y, const std::uint8_t *row) {
            if (y < span.top)
                return;
            for (; delivered < y - span.top; ++delivered)
                sink(nullptr);
            const int c = channels;
            std::memcpy(line.data() + std::size_t(span.x0 - xr) * c, row + std::size_t(span.x0) * c,
                        std::size_t(span.x1 - span.x0) * c);
            sink(line.data());
            ++delivered;
        },
        error);
    if (!ok)
        return false;
    for (; delivered < h; ++delivered)
        sink(nullptr);
    return true;
}

bool readRegion(const RegionRequest &request, Image &out, RegionResult &result)
{
    const int xr = request.xr, yr = request.yr;
    const int w = std::max(request.w, 0);
    const int h = std::max(request.h, 0);
    QString *error = &result.error;
    result.error.clear();
    result.fileHeight = 0;
    result.hash = ContentHash();
    result.stamp = FileStamp();
    out.reset(0, 0, 0);
    if (!regionWithinLimits(w, h, error))
        return false;
    out.reset(w, h, 0);
    if (!readFile(request.path, fileBytes(), error, request.hashAndStamp ? &result.stamp : nullptr))
        return false;
    if (request.hashAndStamp)
        result.hash = hashBytes(fileBytes().data(), fileBytes().size());
    RegionSpan span;
    return decodeRows(
        fileBytes().data(), fileBytes().size(),
        [&](const spng_ihdr &hdr, const Plan &p) {
            result.fileHeight = int(hdr.height);
            out.reset(w, h, p.channels);
            span = spanOf(hdr, xr, yr, w, h);
            return span.rowsToDecode;
        },
        [&](int y, const std::uint8_t *row) {
            if (y < span.top)
                return;
            const int c = out.channels;
            std::memcpy(out.row(int(y - span.top)) + std::size_t(span.x0 - xr) * c, row + std::size_t(span.x0) * c,
                        std::size_t(span.x1 - span.x0) * c);
        },
        error, request.layout == RegionLayout::KeyApplied);
}

bool readRegion(const QString &path, int xr, int yr, int w, int h, Image &out, QString *error)
{
    RegionResult result;
    const bool ok = readRegion({.path = path, .xr = xr, .yr = yr, .w = w, .h = h}, out, result);
    if (error && !result.error.isEmpty())
        *error = result.error;
    return ok;
}

bool encodePng(const Image &img, std::vector<std::uint8_t> &png, const EncodeOptions &opts, QString *error)
{
    png.clear();
    if (img.isNull())
        return fail(error, QStringLiteral("cannot write an empty image"));
    std::uint8_t colorType = 0;
    switch (img.channels) {
    case 4: colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
    case 3: colorType = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case 2: colorType = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA; break;
    case 1: colorType = SPNG_COLOR_TYPE_GRAYSCALE; break;
    default: return fail(error, QStringLiteral("unsupported pixel layout"));
    }
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        return fail(error, QStringLiteral("out of memory"));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, opts.level);
    if (opts.filters >= 0)
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, opts.filters);
    if (opts.strategy >= 0)
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, opts.strategy);
    spng_ihdr ihdr{};
    ihdr.width = std::uint32_t(img.width);
    ihdr.height = std::uint32_t(img.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = colorType;
    int rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (!rc)
        rc = spng_encode_image(ctx.get(), img.data.data(), img.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (rc)
        return fail(error, QStringLiteral("PNG encoding failed (%1)").arg(spngText(rc)));
    return takeEncoded(ctx.get(), png, error);
}

bool writePng(const QString &path, const Image &img, const EncodeOptions &opts, QString *error)
{
    std::vector<std::uint8_t> png;
    return encodePng(img, png, opts, error) && writeFileAtomic(path, png.data(), png.size(), error);
}

} // namespace mq
