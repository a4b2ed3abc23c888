// Copying a region into a PNG in the file's own layout, on libspng's raw
// samples (SPNG_FMT_PNG): nothing is converted on the way in or out unless
// the layout itself has to grow.
#include "layoutcopy.h"

#include "image.h"

#include "spngsupport.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace mq {
using namespace spngsupport;

namespace {

constexpr int kGrey = SPNG_COLOR_TYPE_GRAYSCALE;
constexpr int kRgb = SPNG_COLOR_TYPE_TRUECOLOR;
constexpr int kPalette = SPNG_COLOR_TYPE_INDEXED;
constexpr int kGreyAlpha = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
constexpr int kRgba = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

// A d-bit sample s shows the 16-bit value s * scaleOf(d); each scale divides
// those of the lower depths, so widening a depth is always exact.
constexpr std::uint32_t scaleOf(int depth)
{
    // The scales are 65535, 21845, 4369, 257 and 1 for depths 1, 2, 4, 8 and 16. A 4-bit 5 shows 5
    // * 4369 = 21845, which is 85 at 8 bits (85 * 257) and 1 at 2 bits.
    return 65535u / ((1u << depth) - 1u);
}

int channelsOf(int colorType)
{
    switch (colorType) {
    case kRgba: return 4;
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    default: return 1; // grey, or a palette index
    }
}

using Entry = std::array<std::uint8_t, 4>; // a palette colour, RGBA

// A PNG's pixels as stored, one 16-bit slot a sample, and what the file says
// about showing them.
struct Stored {
    std::uint32_t width = 0, height = 0;
    int depth = 8;
    int colorType = kRgba;
    int interlace = 0;
    int channels = 4;
    // Row after row without padding, channels interleaved, each value at the file's own depth and
    // not scaled. A 2-bit file holds 0 to 3 here.
    std::vector<std::uint16_t> samples;
    std::vector<Entry> palette; // alpha from tRNS, 255 without
    bool hasTrns = false;
    // May be smaller than the palette; the entries past it are opaque.
    std::uint32_t trnsEntries = 0;      // palette files: alphas in tRNS
    std::array<std::uint16_t, 3> key{}; // grey (key[0]) or RGB files: the transparent colour, as stored
    bool hasGama = false, hasChrm = false, hasSrgb = false, hasPhys = false, hasIccp = false;
    std::uint32_t gama = 0;
    spng_chrm_int chrm{};
    std::uint8_t srgb = 0;
    spng_phys phys{};
    std::string iccpName;
    std::vector<char> iccp;

    bool isPalette() const { return colorType == kPalette; }
    // Leaves palette files out although they can have tRNS too: there the chunk holds alphas for
    // entries, not one transparent colour.
    bool keyed() const { return hasTrns && (colorType == kGrey || colorType == kRgb); }
    bool colour() const { return colorType == kRgb || colorType == kRgba || colorType == kPalette; }
    std::size_t pixels() const { return std::size_t(width) * height; }
};

bool withinLimits(std::uint32_t w, std::uint32_t h, int channels, int depth)
{
    // Depths below 8 count as a whole byte a sample. An 8-bit RGBA file of 8192 x 8192 comes to
    // exactly 256 MiB and still passes.
    const std::size_t bytes = std::size_t(w) * h * std::size_t(channels) * (depth == 16 ? 2 : 1);
    return bytes <= kMaxDecodedBytes;
}

std::size_t rowBytes(std::uint32_t width, int channels, int depth)
{
    // Each row is padded to a whole byte: 5 one-channel pixels at 2 bits are 10 bits, so 2 bytes.
    return (std::size_t(width) * std::size_t(channels) * std::size_t(depth) + 7) / 8;
}

// Reads the header, then the chunks that affect display, then the pixels, and unpacks them into
// one slot a sample. s must be newly constructed, since palette entries are appended and flags
// such as hasTrns are only ever set here, not cleared.
bool decodeStored(const std::uint8_t *bytes, std::size_t size, Stored &s, QString *error)
{
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        return fail(error, QStringLiteral("out of memory"));
    spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide);
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    spng_ihdr ihdr{};
    int rc = spng_set_png_buffer(ctx.get(), bytes, size);
    if (!rc)
        rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc)
        return fail(error, QStringLiteral("not a readable PNG (%1)").arg(spngText(rc)));
    s.width = ihdr.width;
    s.height = ihdr.height;
    s.depth = ihdr.bit_depth;
    s.colorType = ihdr.color_type;
    s.interlace = ihdr.interlace_method;
    s.channels = channelsOf(s.colorType);
    // Comes before the raw buffer and the samples are allocated, as both are sized from the
    // header's numbers.
    if (!withinLimits(s.width, s.height, s.channels, s.depth))
        return fail(error, QStringLiteral("image is too large (%1 x %2)").arg(s.width).arg(s.height));

    if (s.isPalette()) {
        spng_plte plte{};
        if (spng_get_plte(ctx.get(), &plte))
            return fail(error, QStringLiteral("not a readable PNG (a palette file without a palette)"));
        for (std::uint32_t k = 0; k < plte.n_entries; ++k)
            s.palette.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue, 255});
    }
    spng_trns trns{};
    // A missing tRNS is no error: a nonzero return just leaves hasTrns false. The palette has to
    // be loaded by now, because the alphas are written into its entries.
    if (spng_get_trns(ctx.get(), &trns) == 0) {
        s.hasTrns = true;
        if (s.isPalette()) {
            // Capped at the palette's size so that the loop below stays inside s.palette.
            s.trnsEntries = std::min<std::uint32_t>(trns.n_type3_entries, std::uint32_t(s.palette.size()));
            for (std::uint32_t k = 0; k < s.trnsEntries; ++k)
                s.palette[k][3] = trns.type3_alpha[k];
        } else if (s.colorType == kGrey) {
            // The grey key fills all three slots, so it can also be read as an RGB colour.
            s.key = {trns.gray, trns.gray, trns.gray};
        } else {
            s.key = {trns.red, trns.green, trns.blue};
        }
    }
    s.hasGama = spng_get_gama_int(ctx.get(), &s.gama) == 0;
    s.hasChrm = spng_get_chrm_int(ctx.get(), &s.chrm) == 0;
    s.hasSrgb = spng_get_srgb(ctx.get(), &s.srgb) == 0;
    s.hasPhys = spng_get_phys(ctx.get(), &s.phys) == 0;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile) {
        s.hasIccp = true;
        const char *name = iccp.profile_name;
        // The name sits in a fixed array, so the search for its end is bounded by the array's
        // size.
        const char *nameEnd = std::find(name, name + sizeof iccp.profile_name, '\0');
        s.iccpName.assign(name, nameEnd);
        // The profile's memory belongs to the context, which ends with this function, so the bytes
        // are copied.
        s.iccp.assign(iccp.profile, iccp.profile + iccp.profile_len);
    }

    std::size_t len = 0;
    rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &len);
    const std::size_t stride = rowBytes(s.width, s.channels, s.depth);
    // The unpacking below steps through raw by this stride, so a decoded size that disagrees with
    // it is refused before any row is read.
    if (!rc && len != stride * s.height)
        rc = SPNG_EINTERNAL;
    std::vector<std::uint8_t> raw;
    if (!rc) {
        raw.resize(len);
        rc = spng_decode_image(ctx.get(), raw.data(), len, SPNG_FMT_PNG, 0);
    }
    if (rc)
        return fail(error, QStringLiteral("corrupt PNG data (%1)").arg(spngText(rc)));

    s.samples.resize(s.pixels() * std::size_t(s.channels));
    const std::size_t perRow = std::size_t(s.width) * std::size_t(s.channels);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        const std::uint8_t *in = raw.data() + y * stride;
        std::uint16_t *out = s.samples.data() + y * perRow;
        if (s.depth == 16) {
            std::memcpy(out, in, perRow * 2); // host order, as SPNG_FMT_PNG gives it
        } else if (s.depth == 8) {
            std::copy(in, in + perRow, out);
        } else {
            // PNG packs the leftmost sample into the highest bits of a byte. At depth 2, sample 5
            // starts at bit 10, so it is in byte 1, shifted down by 8 - 2 - 2 = 4 and masked with
            // 3.
            const int d = s.depth, mask = (1 << d) - 1;
            for (std::size_t k = 0; k < perRow; ++k) {
                const std::size_t bit = k * std::size_t(d);
                out[k] = std::uint16_t((in[bit / 8] >> (8 - d - int(bit % 8))) & mask);
            }
        }
    }
    if (s.isPalette()) {
        const std::size_t n = s.palette.size();
        // Checked once here so that later code can index the palette with any stored sample
        // without a test of its own.
        for (std::uint16_t index : s.samples)
            if (index >= n)
                return fail(error, QStringLiteral("corrupt PNG data (a pixel beyond the palette)"));
    }
    return true;
}

// The colour a stored pixel shows, RGBA at 16 bits, the key applied.
void colourOf(const Stored &s, const std::uint16_t *p, std::uint16_t c[4])
{
    // Everything is compared and converted in this one 16-bit form, so files of different depths
    // and types can be matched sample by sample. The result has straight alpha, 0 to 65535.
    const std::uint32_t f = scaleOf(s.depth);
    switch (s.colorType) {
    case kPalette: {
        const Entry &e = s.palette[p[0]];
        for (int k = 0; k < 4; ++k)
            c[k] = std::uint16_t(e[k] * 257u);
        break;
    }
    case kGrey:
        c[0] = c[1] = c[2] = std::uint16_t(p[0] * f);
        // The key is compared with the stored sample, before scaling, since tRNS gives it at the
        // file's depth. A match is fully transparent; keyed files know no alpha in between.
        c[3] = s.hasTrns && p[0] == s.key[0] ? 0 : 65535;
        break;
    case kGreyAlpha:
        c[0] = c[1] = c[2] = std::uint16_t(p[0] * f);
        c[3] = std::uint16_t(p[1] * f);
        break;
    case kRgb:
        for (int k = 0; k < 3; ++k)
            c[k] = std::uint16_t(p[k] * f);
        c[3] = s.hasTrns && p[0] == s.key[0] && p[1] == s.key[1] && p[2] == s.key[2] ? 0 : 65535;
        break;
    default:
        for (int k = 0; k < 4; ++k)
            c[k] = std::uint16_t(p[k] * f);
        break;
    }
}

// What lies outside a file: the zero pixel of its decoded layout, which for a
// palette file is black, transparent when the file has tRNS.
void zeroColourOf(const Stored &s, std::uint16_t c[4])
{
    // Palette files need their own case because sample 0 there is an index, and entry 0 may be any
    // colour. For the other types colourOf applies the key, so a grey file whose key is 0 gives a
    // transparent pixel and one without a key gives opaque black.
    if (s.isPalette()) {
        c[0] = c[1] = c[2] = 0;
        c[3] = s.hasTrns ? 0 : 65535;
        return;
    }
    const std::uint16_t zero[4] = {0, 0, 0, 0};
    colourOf(s, zero, c);
}

// Besides being shown to the user, these names tell placeRegion whether the layout changed, so two
// layouts that differ in type, depth or transparency must not share one.
QString layoutName(int colorType, int depth, bool trns)
{
    QString kind;
    switch (colorType) {
    case kGrey: kind = trns ? QStringLiteral("grey with a transparent colour") : QStringLiteral("grey"); break;
    case kGreyAlpha: kind = QStringLiteral("grey with alpha"); break;
    case kRgb: kind = trns ? QStringLiteral("RGB with a transparent colour") : QStringLiteral("RGB"); break;
    case kPalette: kind = trns ? QStringLiteral("palette with transparency") : QStringLiteral("palette"); break;
    default: kind = QStringLiteral("RGBA"); break;
    }
    return QStringLiteral("%1-bit %2").arg(depth).arg(kind);
}

std::uint32_t packed8(const std::uint16_t c[4])
{
    // Exact only when each sample is a multiple of 257. placeRegion keeps to that by leaving the
    // palette path as soon as a sample needs 16 bits.
    return std::uint32_t(c[0] / 257) << 24 | std::uint32_t(c[1] / 257) << 16 | std::uint32_t(c[2] / 257) << 8
           | std::uint32_t(c[3] / 257);
}

std::uint32_t packedEntry(const Entry &e)
{
    // Uses the same byte order as packed8, so palette entries and region pixels can be looked up
    // in one map.
    return std::uint32_t(e[0]) << 24 | std::uint32_t(e[1]) << 16 | std::uint32_t(e[2]) << 8 | e[3];
}

// The smallest grey depth at or above from that shows the 16-bit value v.
int greyDepthFor(std::uint16_t v, int from)
{
    // Tries the depths from low to high. With from = 1, 21845 is no multiple of 65535 but is one
    // of 21845, so it needs 2 bits; 257 needs 8, and 1 needs 16.
    for (int d : {1, 2, 4, 8})
        if (d >= from && v % scaleOf(d) == 0)
            return d;
    return 16;
}

// Writes s as it stands: the samples have to fit s.depth already, and nothing is converted.
// interlace is a separate argument so that encodeStored can try again without changing s.
bool encodeStoredAs(const Stored &s, int interlace, std::vector<std::uint8_t> &png, QString *error)
{
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        return fail(error, QStringLiteral("out of memory"));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, EncodeOptions{}.level);
    spng_ihdr ihdr{};
    ihdr.width = s.width;
    ihdr.height = s.height;
    ihdr.bit_depth = std::uint8_t(s.depth);
    ihdr.color_type = std::uint8_t(s.colorType);
    ihdr.interlace_method = std::uint8_t(interlace);
    int rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (!rc && s.isPalette()) {
        spng_plte plte{};
        // plte.entries has room for 256 colours, the most a PNG palette can hold; placeRegion
        // stops adding at that size.
        plte.n_entries = std::uint32_t(s.palette.size());
        for (std::size_t k = 0; k < s.palette.size(); ++k) {
            plte.entries[k].red = s.palette[k][0];
            plte.entries[k].green = s.palette[k][1];
            plte.entries[k].blue = s.palette[k][2];
        }
        rc = spng_set_plte(ctx.get(), &plte);
    }
    if (!rc && s.hasTrns) {
        spng_trns trns{};
        if (s.isPalette()) {
            trns.n_type3_entries = s.trnsEntries;
            for (std::uint32_t k = 0; k < s.trnsEntries; ++k)
                trns.type3_alpha[k] = s.palette[k][3];
        } else {
            // Both the grey and the RGB fields are filled, and the colour type decides which of
            // them counts.
            trns.gray = s.key[0];
            trns.red = s.key[0];
            trns.green = s.key[1];
            trns.blue = s.key[2];
        }
        rc = spng_set_trns(ctx.get(), &trns);
    }
    if (!rc && s.hasGama)
        rc = spng_set_gama_int(ctx.get(), s.gama);
    if (!rc && s.hasChrm) {
        spng_chrm_int chrm = s.chrm;
        rc = spng_set_chrm_int(ctx.get(), &chrm);
    }
    if (!rc && s.hasSrgb)
        rc = spng_set_srgb(ctx.get(), s.srgb);
    if (!rc && s.hasPhys) {
        spng_phys phys = s.phys;
        rc = spng_set_phys(ctx.get(), &phys);
    }
    std::vector<char> profile = s.iccp; // libspng reads it only when the image is encoded
    if (!rc && s.hasIccp) {
        spng_iccp iccp{};
        // One byte less than the array is copied, so the zero from the initialisation stays as the
        // terminator.
        std::memcpy(iccp.profile_name, s.iccpName.data(), std::min(s.iccpName.size(), sizeof iccp.profile_name - 1));
        iccp.profile = profile.data();
        iccp.profile_len = profile.size();
        rc = spng_set_iccp(ctx.get(), &iccp);
    }
    if (rc)
        return fail(error, QStringLiteral("PNG encoding failed (%1)").arg(spngText(rc)));

    const std::size_t stride = rowBytes(s.width, s.channels, s.depth);
    const std::size_t perRow = std::size_t(s.width) * std::size_t(s.channels);
    // Has to start as zeros: samples below 8 bits are ORed into their byte, and the padding bits
    // at a row's end are never written.
    std::vector<std::uint8_t> raw(stride * s.height, 0);
    for (std::uint32_t y = 0; y < s.height; ++y) {
        const std::uint16_t *in = s.samples.data() + y * perRow;
        std::uint8_t *out = raw.data() + y * stride;
        if (s.depth == 16) {
            std::memcpy(out, in, perRow * 2);
        } else if (s.depth == 8) {
            for (std::size_t k = 0; k < perRow; ++k)
                out[k] = std::uint8_t(in[k]);
        } else {
            const int d = s.depth;
            for (std::size_t k = 0; k < perRow; ++k) {
                // The reverse of the unpacking in decodeStored. At depth 4, sample 1 starts at bit
                // 4 and is shifted by 0, into the low half of byte 0. A sample wider than d bits
                // would spill into its neighbour.
                const std::size_t bit = k * std::size_t(d);
                out[bit / 8] |= std::uint8_t(in[k] << (8 - d - int(bit % 8)));
            }
        }
    }
    rc = spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (rc)
        return fail(error, QStringLiteral("PNG encoding failed (%1)").arg(spngText(rc)));
    return takeEncoded(ctx.get(), png, error);
}

// Interlacing is kept where the encoder can write it; it orders the stored
// rows, not the pixels, so without it the file shows the same samples.
bool encodeStored(const Stored &s, std::vector<std::uint8_t> &png, QString *error)
{
    // Whatever made the interlaced attempt fail, a second one follows without interlacing; a file
    // that was not interlaced gets a single attempt.
    return encodeStoredAs(s, s.interlace, png, error) || (s.interlace != 0 && encodeStoredAs(s, 0, png, error));
}

// What the pixels landing in a file need of its layout.
struct Needs {
    bool colour = false;    // some pixel is not grey
    bool nonOpaque = false; // some pixel is not fully opaque
    bool wide = false;      // some sample needs 16 bits
    // Means something only for keyed files; it is computed for others too but not used there.
    bool breaksKey = false; // some pixel cannot be shown through the file's key
    // Starts at the lowest depth and is only ever raised. It counts only when the result is plain
    // grey, the one type here besides palettes that PNG allows below 8 bits.
    int greyDepth = 1;      // grey depth the values need
};

} // namespace

// Gives the region as 16-bit RGBA whatever the file's layout, with yr counted upwards from the
// file's bottom edge to the region's bottom edge. Pixels outside the file get the file's zero
// colour rather than an error, so a region may lie partly or wholly outside.
bool readExactRegionBuffer(const std::uint8_t *png, std::size_t size, int xr, int yr, int w, int h, ExactRegion &out,
                           QString *error)
{
    w = std::max(w, 0);
    h = std::max(h, 0);
    out = {};
    if (!regionWithinLimits(w, h, error))
        return false;
    // The output takes 8 bytes a pixel, twice the RGBA size regionWithinLimits goes by, so the
    // limit is applied again at that size.
    if ((long long)w * h * 8 > (long long)kMaxDecodedBytes)
        return fail(error, QStringLiteral("its region of %1 x %2 pixels is too large to copy").arg(w).arg(h));
    Stored s;
    if (!decodeStored(png, size, s, error))
        return false;
    out.width = w;
    out.height = h;
    out.layout = layoutName(s.colorType, s.depth, s.hasTrns);
    out.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
    std::uint16_t zero[4];
    zeroColourOf(s, zero);
    // In a file 100 rows high, yr = 10 and h = 20 give top = 70, so rows 70 to 89 are read.
    const long long top = (long long)s.height - yr - h;
    std::uint16_t *d = out.rgba.data();
    for (int ry = 0; ry < h; ++ry) {
        const long long fy = top + ry;
        for (int rx = 0; rx < w; ++rx, d += 4) {
            const long long fx = (long long)xr + rx;
            if (fy < 0 || fy >= (long long)s.height || fx < 0 || fx >= (long long)s.width)
                std::memcpy(d, zero, sizeof zero);
            else
                colourOf(s, s.samples.data() + (std::size_t(fy) * s.width + std::size_t(fx)) * s.channels, d);
        }
    }
    return true;
}

bool readExactRegion(const QString &path, int xr, int yr, int w, int h, ExactRegion &out, QString *error)
{
    std::vector<std::uint8_t> bytes;
    return readPngBytes(path, bytes, error)
           && readExactRegionBuffer(bytes.data(), bytes.size(), xr, yr, w, h, out, error);
}

// Needs only the header and whether tRNS is present. The pixels are not decoded, so success here
// does not mean that the image data is intact.
bool readLayout(const QString &path, QString &layout, QString *error)
{
    std::vector<std::uint8_t> bytes;
    if (!readPngBytes(path, bytes, error))
        return false;
    Ctx ctx(spng_ctx_new(0));
    if (!ctx)
        return fail(error, QStringLiteral("out of memory"));
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    spng_ihdr ihdr{};
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (!rc)
        rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc)
        return fail(error, QStringLiteral("not a readable PNG (%1)").arg(spngText(rc)));
    spng_trns trns{};
    layout = layoutName(ihdr.color_type, ihdr.bit_depth, spng_get_trns(ctx.get(), &trns) == 0);
    return true;
}

bool placeRegion(const std::vector<std::uint8_t> &png, const ExactRegion &region, long long left, long long fromBottom,
                 std::vector<std::uint8_t> &out, PlaceResult &result, QString *error)
{
    result = {};
    out.clear();
    Stored m;
    if (!decodeStored(png.data(), png.size(), m, error))
        return false;
    result.layout = layoutName(m.colorType, m.depth, m.hasTrns);
    // fromBottom is the height of the region's top edge above the file's bottom, unlike yr in
    // readExactRegion, which is the bottom edge. For a file 100 high, fromBottom = 30 and a region
    // 20 high cover rows 70 to 89, which the reader calls yr = 10.
    const long long top = (long long)m.height - fromBottom;
    const long long x0 = std::max<long long>(left, 0);
    const long long x1 = std::min<long long>(left + region.width, m.width);
    const long long y0 = std::max<long long>(top, 0);
    const long long y1 = std::min<long long>(top + region.height, m.height);
    auto landed = [&](long long x, long long y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
    auto source = [&](long long x, long long y) {
        // x and y are file coordinates and must lie within the region, which holds wherever
        // landed() is true.
        return region.rgba.data() + (std::size_t(y - top) * std::size_t(region.width) + std::size_t(x - left)) * 4;
    };
    {
        // Outside the file a reader sees the zero pixel; the copy cannot put
        // anything else there.
        std::uint16_t zero[4];
        // Pixels that equal this colour are not counted, since a reader would see the same thing
        // outside the file anyway.
        zeroColourOf(m, zero);
        for (long long y = top; y < top + region.height; ++y)
            for (long long x = left; x < left + region.width; ++x)
                if (!landed(x, y) && std::memcmp(source(x, y), zero, sizeof zero) != 0)
                    ++result.beyondEdge;
    }
    if (x0 >= x1 || y0 >= y1)
        return true; // nothing lands in the file

    Needs need;
    // The key at 16 bits, to compare with region colours. A grey key is repeated in all three
    // slots, so it still fits if the file has to become RGB.
    std::uint16_t key16[3] = {0, 0, 0};
    if (m.keyed())
        for (int k = 0; k < 3; ++k)
            key16[k] = std::uint16_t(m.key[m.colorType == kGrey ? 0 : k] * scaleOf(m.depth));
    for (long long y = y0; y < y1; ++y) {
        for (long long x = x0; x < x1; ++x) {
            const std::uint16_t *c = source(x, y);
            const bool grey = c[0] == c[1] && c[1] == c[2];
            need.colour |= !grey;
            need.nonOpaque |= c[3] != 65535;
            // Alpha is included. A multiple of 257 is exactly an 8-bit value, and one sample that
            // is not forces 16 bits on the whole file.
            for (int k = 0; k < 4; ++k)
                need.wide |= c[k] % 257 != 0;
            // The search starts at the file's own depth for grey files, as depth never shrinks,
            // and at 8 for the others.
            if (grey)
                need.greyDepth = std::max(need.greyDepth, greyDepthFor(c[0], m.colorType == kGrey ? m.depth : 8));
            const bool isKey = c[0] == key16[0] && c[1] == key16[1] && c[2] == key16[2];
            // An opaque pixel in the key colour would turn transparent, and a pixel that is not
            // opaque can only be shown if it is fully clear and has exactly the key colour. With a
            // white key, opaque white and clear black both break it, while clear white does not.
            need.breaksKey |= c[3] == 65535 ? isKey : !(c[3] == 0 && isKey);
        }
    }

    // The layout that holds both the file's pixels and the copy.
    Stored t;
    t.width = m.width;
    t.height = m.height;
    t.interlace = m.interlace;
    t.hasGama = m.hasGama, t.gama = m.gama;
    t.hasChrm = m.hasChrm, t.chrm = m.chrm;
    t.hasSrgb = m.hasSrgb, t.srgb = m.srgb;
    t.hasPhys = m.hasPhys, t.phys = m.phys;
    t.hasIccp = m.hasIccp, t.iccpName = m.iccpName, t.iccp = m.iccp;
    std::unordered_map<std::uint32_t, std::uint16_t> indexOf;
    bool keepPalette = false;
    if (m.isPalette()) {
        // New colours join the palette while it has room; the old entries
        // keep their places, so every stored index still means what it did.
        keepPalette = !need.wide;
        t.palette = m.palette;
        // Runs backwards so that the lowest index wins when a colour occurs twice: with equal
        // entries 2 and 7, the map ends up with 2.
        for (std::size_t k = t.palette.size(); k-- > 0;)
            indexOf[packedEntry(t.palette[k])] = std::uint16_t(k);
        for (long long y = y0; y < y1 && keepPalette; ++y) {
            for (long long x = x0; x < x1; ++x) {
                const std::uint32_t c = packed8(source(x, y));
                if (indexOf.count(c))
                    continue;
                if (t.palette.size() == 256) {
                    // Ends the inner loop only; the outer one stops because its condition tests
                    // keepPalette as well.
                    keepPalette = false;
                    break;
                }
                indexOf[c] = std::uint16_t(t.palette.size());
                t.palette.push_back(
                    {std::uint8_t(c >> 24), std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
            }
        }
        if (keepPalette) {
            t.colorType = kPalette;
            t.depth = m.depth;
            // Index depths go 1, 2, 4, 8. A 4-bit file with 16 colours that gains one moves to 8
            // bits, and since the palette stops at 256 entries the loop ends there at the latest.
            while ((std::size_t(1) << t.depth) < t.palette.size())
                t.depth *= 2;
            std::uint32_t lastClear = 0;
            for (std::size_t k = 0; k < t.palette.size(); ++k)
                if (t.palette[k][3] != 255)
                    lastClear = std::uint32_t(k) + 1;
            // tRNS lists alphas from entry 0 on, so it must reach the last entry that is not
            // opaque: one at index 20 takes 21 alphas, opaque ones before it included. The file's
            // own count is the minimum, so an unchanged palette still compares equal at the end.
            t.trnsEntries = std::max(m.trnsEntries, lastClear);
            t.hasTrns = m.hasTrns || t.trnsEntries > 0;
        } else {
            t.palette.clear();
            indexOf.clear();
            bool clearOutside = false;
            // Only colours still shown outside the copy matter. If every pixel with a transparent
            // entry is overwritten by opaque ones, plain RGB is enough.
            std::vector<bool> used(m.palette.size(), false);
            for (long long y = 0; y < (long long)m.height; ++y)
                for (long long x = 0; x < (long long)m.width; ++x)
                    if (!landed(x, y))
                        used[m.samples[std::size_t(y) * m.width + std::size_t(x)]] = true;
            for (std::size_t k = 0; k < used.size(); ++k)
                clearOutside |= used[k] && m.palette[k][3] != 255;
            t.colorType = clearOutside || need.nonOpaque ? kRgba : kRgb;
            // Palette colours have 8 bits a channel, so the old pixels fit either depth and only
            // the copy can call for 16.
            t.depth = need.wide ? 16 : 8;
        }
    } else {
        // The layout only grows: a colour file stays colour and an alpha channel stays, even if
        // the copy covers every pixel that used them.
        const bool colour = m.colour() || need.colour;
        bool alpha = m.colorType == kGreyAlpha || m.colorType == kRgba;
        if (!alpha) {
            // A key can go on serving when the copy has just opaque pixels in other colours and
            // clear ones in the key colour. Otherwise the file gets an alpha channel, and the key
            // turns into alpha 0 on the pixels that had it.
            if (m.keyed())
                alpha = need.breaksKey;
            else
                alpha = need.nonOpaque;
        }
        t.hasTrns = m.keyed() && !alpha;
        t.colorType = colour ? (alpha ? kRgba : kRgb) : (alpha ? kGreyAlpha : kGrey);
        // A 2-bit grey file that receives the 8-bit grey 51 sees 13107, which is 3 * 4369, so it
        // grows to 4 bits and not to 8.
        const int needed = need.wide ? 16 : t.colorType == kGrey ? need.greyDepth : 8;
        t.depth = std::max(m.depth, needed);
        // The key moves to the new depth as the samples do: a 4-bit key of 5 is 21845 in key16 and
        // becomes 85 at 8 bits. The division is exact because depth never shrinks.
        if (t.hasTrns)
            for (int k = 0; k < 3; ++k)
                t.key[k] = std::uint16_t(key16[k] / scaleOf(t.depth));
    }
    t.channels = channelsOf(t.colorType);
    // The file passed this limit in its old layout, but growth can exceed it: an 8-bit palette
    // file of 16384 x 16384 is 256 MiB, and as RGB it would be three times that.
    if (!withinLimits(t.width, t.height, t.channels, t.depth))
        return fail(
            error,
            QStringLiteral("image is too large (%1 x %2) for the layout the copy needs").arg(t.width).arg(t.height));
    // A grey ICC profile cannot describe colour pixels.
    if (t.hasIccp && t.colour() && !m.colour() && t.iccp.size() >= 20
        && std::memcmp(t.iccp.data() + 16, "GRAY", 4) == 0) {
        // The test reads bytes 16 to 19 of the ICC header, which name the profile's colour space,
        // hence its minimum of 20 bytes. The copy goes on without the profile, and result.dropped
        // tells the caller so.
        t.hasIccp = false;
        result.dropped = QStringLiteral("its grey colour profile");
    }

    // Pixels outside the region keep their stored samples when the layout
    // stays; otherwise each is stored again as the colour it shows.
    const bool sameSamples = t.colorType == m.colorType && (keepPalette || t.depth == m.depth);
    const int tc = t.channels;
    const std::uint32_t f = scaleOf(t.depth);
    t.samples.resize(t.pixels() * std::size_t(tc));
    // Divides without a remainder because t was chosen to hold these colours. In a kept palette it
    // is called for landing pixels only, and each of their colours was entered in indexOf above,
    // so at() finds it.
    auto store = [&](const std::uint16_t c[4], std::uint16_t *p) {
        // clang-format off
        switch (t.colorType) {
        case kPalette: p[0] = indexOf.at(packed8(c)); break;
        case kGrey: p[0] = std::uint16_t(c[0] / f); break;
        case kGreyAlpha: p[0] = std::uint16_t(c[0] / f); p[1] = std::uint16_t(c[3] / f); break;
        case kRgb: for (int k = 0; k < 3; ++k) p[k] = std::uint16_t(c[k] / f); break;
        default: for (int k = 0; k < 4; ++k) p[k] = std::uint16_t(c[k] / f); break;
        }
        // clang-format on
    };
    std::uint16_t c[4], shown[4];
    for (long long y = 0; y < (long long)m.height; ++y) {
        for (long long x = 0; x < (long long)m.width; ++x) {
            const std::size_t i = std::size_t(y) * m.width + std::size_t(x);
            const std::uint16_t *old = m.samples.data() + i * std::size_t(m.channels);
            std::uint16_t *p = t.samples.data() + i * std::size_t(tc);
            if (landed(x, y)) {
                const std::uint16_t *want = source(x, y);
                // What the pixel shows now. Keeping an index that is already right means that
                // placing the same region twice leaves the samples equal and nothing is rewritten.
                colourOf(m, old, c);
                // A palette may hold one colour twice: an index already
                // showing the colour stays.
                if (keepPalette && std::equal(c, c + 4, want))
                    p[0] = old[0];
                else
                    store(want, p);
                // Reads the new sample back through colourOf, key and palette included, so a
                // colour that cannot be shown exactly ends the call before anything is encoded and
                // out is still empty.
                colourOf(t, p, shown);
                if (!std::equal(shown, shown + 4, want))
                    return fail(error, QStringLiteral("the copy cannot be stored exactly (a fault of this program)"));
            } else if (sameSamples) {
                // Also holds when the palette's depth grew: old entries keep their places, so an
                // index means the same at any depth.
                std::copy(old, old + tc, p);
            } else {
                colourOf(m, old, c);
                store(c, p);
                colourOf(t, p, shown);
                if (!std::equal(shown, shown + 4, c))
                    return fail(error, QStringLiteral("the file cannot be widened exactly (a fault of this program)"));
            }
        }
    }

    const QString oldName = layoutName(m.colorType, m.depth, m.hasTrns);
    const QString newName = layoutName(t.colorType, t.depth, t.hasTrns);
    // Comparing palette sizes is enough, as entries are only appended. The metadata needs no test:
    // it is copied over, and a profile is dropped only when grey becomes colour, which changes the
    // name.
    if (oldName == newName && t.palette.size() == m.palette.size() && t.trnsEntries == m.trnsEntries
        && t.samples == m.samples)
        return true; // the file already shows the region
    if (oldName != newName) {
        // Left empty when only pixels or palette entries changed, so a caller can tell a new
        // layout from an ordinary rewrite.
        result.oldLayout = oldName;
        result.newLayout = newName;
    }
    // Set before encoding, so it counts only when the call returns true.
    result.changed = true;
    return encodeStored(t, out, error);
}

} // namespace mq
