// Copying a sprite over its duplicates in every pair of PNG layouts: each
// copy keeps its file's own layout and every stored sample outside the
// region, shows the source's pixels exactly inside it, keeps the chunks that
// say how to show the pixels, and is widened (and said to be) only when its
// layout cannot hold the copy. Fixtures are built and read back with libspng
// directly, not through the program's own PNG code.
#include "backups.h"
#include "groupstate.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <spng.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace mq;

using namespace testsupport;

namespace {

// A PNG as stored: one slot a sample (a palette index is one sample).
struct Png {
    int width = 0, height = 0, depth = 8, colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, interlace = 0;
    // Row by row from the top, channels interleaved and no padding between rows, so the length is
    // width * height * channels(). Values are unscaled: a 4-bit file holds 0 to 15 here.
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> plte;
    bool hasTrns = false;
    // May be shorter than plte: an index past its end is opaque, so colour() and holds() both read
    // 255 there.
    std::vector<std::uint8_t> trnsAlpha; // palette files
    // Kept at the file's own depth and compared with stored samples, before any scaling. Grey
    // files fill all three slots with the same value, in fixture() and decode() alike, so that
    // whole keys can be compared.
    std::array<std::uint16_t, 3> key{};  // grey (key[0]) or RGB files
    bool hasGama = false, hasPhys = false, hasSrgb = false, hasIccp = false;
    std::uint32_t gama = 0;
    spng_phys phys{};
    std::uint8_t srgb = 0;
    QByteArray iccp;

    // Grey and palette files both fall to the default: one sample a pixel.
    int channels() const
    {
        switch (colorType) {
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
        case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
        default: return 1;
        }
    }
    // Points at the first of the pixel's channels() samples. Neither coordinate is checked, so
    // callers stay inside width and height.
    const std::uint16_t *at(int x, int y) const { return samples.data() + (size_t(y) * width + x) * channels(); }
    // hasTrns alone is not enough: a palette file sets it too, but its tRNS holds alphas for
    // entries and no key colour.
    bool keyed() const
    {
        return hasTrns && (colorType == SPNG_COLOR_TYPE_GRAYSCALE || colorType == SPNG_COLOR_TYPE_TRUECOLOR);
    }

    // The colour pixel (x, y) shows: RGBA at 16 bits, the key applied.
    std::array<std::uint16_t, 4> colour(int x, int y) const
    {
        const std::uint16_t *p = at(x, y);
        // The factor that spreads a sample over 16 bits: 65535 at depth 1, 4369 at 4, 257 at 8 and
        // 1 at 16. Each division is exact, so the same shade gets the same number from any depth:
        // 4-bit 8 and 8-bit 136 both give 34952.
        const std::uint32_t f = 65535u / ((1u << depth) - 1u);
        switch (colorType) {
        case SPNG_COLOR_TYPE_INDEXED: {
            // Palette entries have 8 bits a channel whatever the depth of the index, hence 257
            // below and not f. An index beyond the palette makes at() throw.
            const auto &e = plte.at(p[0]);
            const std::uint16_t a = p[0] < trnsAlpha.size() ? trnsAlpha[p[0]] : 255;
            return {std::uint16_t(e[0] * 257), std::uint16_t(e[1] * 257), std::uint16_t(e[2] * 257),
                    std::uint16_t(a * 257)};
        }
        case SPNG_COLOR_TYPE_GRAYSCALE: {
            const auto v = std::uint16_t(p[0] * f);
            // The key is matched on the stored sample, and a match turns only the alpha to 0: the
            // grey value stays, so comparisons also notice a changed colour under a transparent
            // pixel.
            return {v, v, v, std::uint16_t(hasTrns && p[0] == key[0] ? 0 : 65535)};
        }
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
            const auto v = std::uint16_t(p[0] * f);
            return {v, v, v, std::uint16_t(p[1] * f)};
        }
        case SPNG_COLOR_TYPE_TRUECOLOR: {
            // All three samples must match; a pixel sharing one or two of them with the key stays
            // opaque.
            const bool k = hasTrns && p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
            return {std::uint16_t(p[0] * f), std::uint16_t(p[1] * f), std::uint16_t(p[2] * f),
                    std::uint16_t(k ? 0 : 65535)};
        }
        default:
            return {std::uint16_t(p[0] * f), std::uint16_t(p[1] * f), std::uint16_t(p[2] * f), std::uint16_t(p[3] * f)};
        }
    }
};

// Lets unique_ptr release the context on every return path, the early ones in decode() included.
struct CtxFree {
    void operator()(spng_ctx *c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Bytes in one raw row, with the bits rounded up to a whole byte: 6 pixels of 4-bit grey are 24
// bits, so 3 bytes; 6 pixels of 1-bit grey still take 1. encode() and decode() both step through
// rows by it.
size_t stride(const Png &png)
{
    return (size_t(png.width) * png.channels() * png.depth + 7) / 8;
}

// Returns an empty array, after a warning, when libspng refuses anything. rc keeps the first
// error: each later step runs only while rc is still 0, so the warning names the step that went
// wrong first.
QByteArray encode(const Png &png)
{
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(png.width);
    ihdr.height = uint32_t(png.height);
    ihdr.bit_depth = uint8_t(png.depth);
    ihdr.color_type = uint8_t(png.colorType);
    ihdr.interlace_method = uint8_t(png.interlace);
    int rc = spng_set_ihdr(ctx.get(), &ihdr);
    if (png.colorType == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = uint32_t(png.plte.size());
        // Entries keep their order, because the stored samples are indexes into it.
        for (size_t k = 0; k < png.plte.size(); ++k)
            plte.entries[k] = {png.plte[k][0], png.plte[k][1], png.plte[k][2], 0};
        rc = rc ? rc : spng_set_plte(ctx.get(), &plte);
    }
    if (png.hasTrns) {
        // Fills the grey, RGB and palette forms together; libspng writes the one that fits the
        // colour type set in the header. Grey and red both come from key[0].
        spng_trns trns{};
        trns.gray = png.key[0];
        trns.red = png.key[0];
        trns.green = png.key[1];
        trns.blue = png.key[2];
        trns.n_type3_entries = uint32_t(png.trnsAlpha.size());
        std::copy(png.trnsAlpha.begin(), png.trnsAlpha.end(), trns.type3_alpha);
        rc = rc ? rc : spng_set_trns(ctx.get(), &trns);
    }
    if (png.hasGama)
        rc = rc ? rc : spng_set_gama_int(ctx.get(), png.gama);
    if (png.hasPhys) {
        // The setter takes a non-const pointer and png is const, so it gets a local copy.
        spng_phys phys = png.phys;
        rc = rc ? rc : spng_set_phys(ctx.get(), &phys);
    }
    if (png.hasSrgb)
        rc = rc ? rc : spng_set_srgb(ctx.get(), png.srgb);
    // Declared outside the block below because libspng keeps the pointer to the profile and not
    // its bytes: the buffer has to live until the image is encoded.
    QByteArray profile = png.iccp;
    if (png.hasIccp) {
        spng_iccp iccp{};
        std::strcpy(iccp.profile_name, "test profile");
        iccp.profile = profile.data();
        iccp.profile_len = size_t(profile.size());
        rc = rc ? rc : spng_set_iccp(ctx.get(), &iccp);
    }
    const size_t rowBytes = stride(png);
    // Must start as zeros: samples under 8 bits are OR-ed into their bytes, and the unused bits at
    // a row's end stay 0.
    std::vector<uint8_t> raw(rowBytes * size_t(png.height), 0);
    const size_t perRow = size_t(png.width) * png.channels();
    for (int y = 0; y < png.height; ++y)
        for (size_t k = 0; k < perRow; ++k) {
            const uint16_t v = png.samples[y * perRow + k];
            uint8_t *row = raw.data() + y * rowBytes;
            if (png.depth == 16) {
                row[2 * k] = uint8_t(v >> 8); // SPNG_FMT_RAW: big-endian
                row[2 * k + 1] = uint8_t(v);
            } else {
                // Packs from the high bits down, as PNG does. At depth 4, sample 0 is shifted by 4
                // into the high half of byte 0 and sample 1 (bit 4) by 0 into the low half. At
                // depth 8 the shift is 0 and each sample fills its byte.
                const size_t bit = k * size_t(png.depth);
                row[bit / 8] |= uint8_t(v << (8 - png.depth - int(bit % 8)));
            }
        }
    // Rows go in from top to bottom even for an interlaced file; libspng splits them into passes
    // itself. The finalize flag ends the PNG, so the buffer fetched next is a complete file.
    rc = rc ? rc : spng_encode_image(ctx.get(), raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    // Ownership of the buffer passes to the caller, so it is copied into the QByteArray and then
    // freed. After an earlier error it is not asked for, and rc still holds that error.
    void *buf = rc ? nullptr : spng_get_png_buffer(ctx.get(), &len, &rc);
    if (!buf) {
        qWarning("encoding failed: %s", spng_strerror(rc));
        return {};
    }
    QByteArray out(static_cast<const char *>(buf), qsizetype(len));
    std::free(buf);
    return out;
}

// Undoes encode(), giving samples as stored with no key or gamma applied. When the header can't be
// read png is untouched; a later failure leaves it partly filled, so its content counts only when
// this returns true.
bool decode(const QByteArray &bytes, Png &png)
{
    Ctx ctx(spng_ctx_new(0));
    spng_set_png_buffer(ctx.get(), bytes.constData(), size_t(bytes.size()));
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr))
        return false;
    // Clears what the caller passed in: palette entries and samples are appended below and would
    // otherwise pile up behind old ones.
    png = {};
    png.width = int(ihdr.width);
    png.height = int(ihdr.height);
    png.depth = ihdr.bit_depth;
    png.colorType = ihdr.color_type;
    png.interlace = ihdr.interlace_method;
    spng_plte plte{};
    if (spng_get_plte(ctx.get(), &plte) == 0)
        for (uint32_t k = 0; k < plte.n_entries; ++k)
            png.plte.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
    spng_trns trns{};
    if (spng_get_trns(ctx.get(), &trns) == 0) {
        png.hasTrns = true;
        // A grey key sits in its own field of the struct, so the next lines replace these values
        // for grey files, in the three-fold form fixture() uses.
        png.key = {trns.red, trns.green, trns.blue};
        if (png.colorType == SPNG_COLOR_TYPE_GRAYSCALE)
            png.key = {trns.gray, trns.gray, trns.gray};
        png.trnsAlpha.assign(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries);
    }
    // The getters return 0 only when the chunk is there, so an absent chunk becomes a false flag
    // and no error.
    png.hasGama = spng_get_gama_int(ctx.get(), &png.gama) == 0;
    png.hasPhys = spng_get_phys(ctx.get(), &png.phys) == 0;
    png.hasSrgb = spng_get_srgb(ctx.get(), &png.srgb) == 0;
    spng_iccp iccp{};
    if (spng_get_iccp(ctx.get(), &iccp) == 0) {
        png.hasIccp = true;
        // A deep copy, since the profile's bytes belong to the context and go with it on return.
        png.iccp = QByteArray(iccp.profile, qsizetype(iccp.profile_len));
    }
    size_t len = 0;
    // The raw format keeps the file's own depth and channels, so the size asked for here matches
    // stride() times the height.
    if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &len))
        return false;
    std::vector<uint8_t> raw(len);
    if (spng_decode_image(ctx.get(), raw.data(), len, SPNG_FMT_RAW, 0))
        return false;
    const size_t rowBytes = stride(png);
    const size_t perRow = size_t(png.width) * png.channels();
    for (int y = 0; y < png.height; ++y)
        for (size_t k = 0; k < perRow; ++k) {
            const uint8_t *row = raw.data() + y * rowBytes;
            if (png.depth == 16) {
                png.samples.push_back(uint16_t(row[2 * k] << 8 | row[2 * k + 1]));
            } else {
                // The reverse of the packing in encode(): shift the sample down to bit 0, then
                // mask off its neighbours. For the second 4-bit sample of a byte the shift is 0
                // and the mask 15.
                const size_t bit = k * size_t(png.depth);
                png.samples.push_back(
                    uint16_t((row[bit / 8] >> (8 - png.depth - int(bit % 8))) & ((1 << png.depth) - 1)));
            }
        }
    return true;
}

// The layouts a copy meets. Each fixture uses what its layout can hold:
// partial alpha, colours, low bytes of 16-bit samples, its key colour.
enum Kind { G1, G4, G8, G16, GA8, GA16, RGB8, RGB16, RGBA8, RGBA16, P4, P8, P8T, G8K, G16K, RGB8K, RGB16K, Kinds };
// clang-format off
const char *const kKindNames[] = {"grey 1", "grey 4", "grey 8", "grey 16", "grey+alpha 8", "grey+alpha 16",
                                  "RGB 8", "RGB 16", "RGBA 8", "RGBA 16", "palette 4 (full)", "palette 8",
                                  "palette 8 + tRNS", "grey 8 keyed", "grey 16 keyed", "RGB 8 keyed",
                                  "RGB 16 keyed"};
// clang-format on

Png fixture(Kind kind, int w, int h, int seed)
{
    // The same arguments give the same file every time, so a failing pair can be repeated. The
    // tests use seed 1 for sources and 2 for members, which makes their pixels, palettes, keys and
    // chunks differ.
    Png png;
    png.width = w;
    png.height = h;
    auto set = [&](int colorType, int depth) {
        png.colorType = colorType;
        png.depth = depth;
    };
    // clang-format off
    switch (kind) {
    case G1: set(SPNG_COLOR_TYPE_GRAYSCALE, 1); break;
    case G4: set(SPNG_COLOR_TYPE_GRAYSCALE, 4); break;
    case G8: case G8K: set(SPNG_COLOR_TYPE_GRAYSCALE, 8); break;
    case G16: case G16K: set(SPNG_COLOR_TYPE_GRAYSCALE, 16); break;
    case GA8: set(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8); break;
    case GA16: set(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16); break;
    case RGB8: case RGB8K: set(SPNG_COLOR_TYPE_TRUECOLOR, 8); break;
    case RGB16: case RGB16K: set(SPNG_COLOR_TYPE_TRUECOLOR, 16); break;
    case RGBA8: set(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8); break;
    case RGBA16: set(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16); break;
    case P4: set(SPNG_COLOR_TYPE_INDEXED, 4); break;
    case P8: case P8T: set(SPNG_COLOR_TYPE_INDEXED, 8); break;
    default: break;
    }
    // clang-format on
    const int max = (1 << png.depth) - 1;
    // 16 entries fill a 4-bit palette, so P4 has no room for a new colour; 12 leave an 8-bit one
    // plenty.
    const int entries = kind == P4 ? 16 : 12;
    if (png.colorType == SPNG_COLOR_TYPE_INDEXED) {
        // The casts wrap at 256: with seed 1, entry 7 has red 7 * 37 + 11 = 270, stored as 14. As
        // 37 is odd, no two entries share a red, so no colour appears twice in a palette.
        for (int k = 0; k < entries; ++k)
            png.plte.push_back({uint8_t(k * 37 + seed * 11), uint8_t(k * 59 + seed), uint8_t(k * 83 + seed * 5)});
        if (kind == P8T)
            for (int k = 0; k < 6; ++k)
                png.trnsAlpha.push_back(uint8_t(k * 50));
        png.hasTrns = kind == P8T;
    }
    if (kind == G8K || kind == G16K || kind == RGB8K || kind == RGB16K) {
        png.hasTrns = true;
        // Depends on the seed, so source and member get different keys: at 8 bits, seed 1 gives
        // 980 % 255 = 215 and seed 2 gives 1957 % 255 = 172. The RGB key then uses the next two
        // values as green and blue.
        const uint16_t k = uint16_t((seed * 977 + 3) % max);
        png.key = {k, uint16_t((k + 1) % max), uint16_t((k + 2) % max)};
        if (png.colorType == SPNG_COLOR_TYPE_GRAYSCALE)
            png.key = {k, k, k};
    }
    const int c = png.channels();
    for (int i = 0; i < w * h; ++i) {
        for (int ch = 0; ch < c; ++ch) {
            // Spreads the samples over the layout's full range, max included. In an 8-bit RGB file
            // with seed 1, the first pixel starts with 31337 % 256 = 105 and 136066 % 256 = 130,
            // so it is not grey.
            int v = (i * 7919 + ch * 104729 + seed * 31337) % (max + 1);
            // Indexes must stay below the palette's size. Steps of 5 share no factor with 12 or
            // 16, so the walk reaches every entry before it repeats.
            if (png.colorType == SPNG_COLOR_TYPE_INDEXED)
                v = (i * 5 + seed * 3) % entries;
            png.samples.push_back(uint16_t(v));
        }
        // Overwrites the pixel just appended. With seed 1 these are pixels 1, 4, 7 and 10; the
        // source's region covers 5 to 7 and 9 to 11, so two transparent pixels are among those
        // copied.
        if (png.keyed() && i % 3 == seed % 3) // some pixels show the key colour
            std::copy(png.key.begin(), png.key.begin() + c, png.samples.end() - c);
    }
    // How to show the pixels: every fixture says it, each a little differently.
    png.hasGama = true;
    // The seed makes the member's value differ from the source's (45457 against 45456), so a copy
    // that brought the source's chunk along would be noticed. The pixel density below differs for
    // the same reason.
    png.gama = 45455 + uint32_t(seed);
    png.hasPhys = true;
    png.phys = {uint32_t(2835 + seed), 2835, 1};
    // One or the other, never both. For the same kind, seeds 1 and 2 fall on different sides, so a
    // source and member of one layout carry different chunks.
    if ((seed + int(kind)) % 2) {
        png.hasSrgb = true;
        png.srgb = 1;
    } else {
        png.hasIccp = true;
        png.iccp = QByteArray(128, '\0');
        // The four bytes at offset 16 of an ICC header name its colour space, which has to suit
        // the PNG's colour type: grey for the grey types, RGB for the rest, palettes included. The
        // replacement has equal length, so the profile stays 128 bytes.
        png.iccp.replace(16, 4,
                         png.colorType == SPNG_COLOR_TYPE_GRAYSCALE || png.colorType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                             ? "GRAY"
                             : "RGB ");
    }
    return png;
}

// Whether every colour can be stored in png's layout as it is (a palette may
// take new entries while it has room).
bool holds(const Png &png, const std::vector<std::array<uint16_t, 4>> &colours)
{
    // The same factor as in Png::colour(), so the 16-bit colours passed in can be tested against
    // this layout by divisibility.
    const uint32_t f = 65535u / ((1u << png.depth) - 1u);
    std::vector<std::array<uint16_t, 4>> entries;
    if (png.colorType == SPNG_COLOR_TYPE_INDEXED)
        for (size_t k = 0; k < png.plte.size(); ++k)
            entries.push_back({uint16_t(png.plte[k][0] * 257), uint16_t(png.plte[k][1] * 257),
                               uint16_t(png.plte[k][2] * 257),
                               uint16_t((k < png.trnsAlpha.size() ? png.trnsAlpha[k] : 255) * 257)});
    // clang-format off
    const std::array<uint16_t, 3> key16 = {uint16_t(png.key[0] * f), uint16_t(png.key[png.colorType == SPNG_COLOR_TYPE_GRAYSCALE ? 0 : 1] * f),
                                           uint16_t(png.key[png.colorType == SPNG_COLOR_TYPE_GRAYSCALE ? 0 : 2] * f)};
    // clang-format on
    for (const auto &c : colours) {
        const bool grey = c[0] == c[1] && c[1] == c[2];
        // A channel fits when it is a multiple of f. At 8 bits 51400 is 200 * 257 and fits, while
        // 51401 would lose its low byte. At 1 bit only 0 and 65535 pass; at 16 bits everything
        // does.
        const bool exact = c[0] % f == 0 && c[1] % f == 0 && c[2] % f == 0 && c[3] % f == 0;
        const bool isKey = png.keyed() && c[0] == key16[0] && c[1] == key16[1] && c[2] == key16[2];
        // With a key, an opaque colour must differ from the key, or it would turn transparent, and
        // a transparent one must be exactly the key colour. Partial alpha fits neither way.
        // Without a key only opaque colours fit.
        const bool opaqueOrKey = png.keyed() ? (c[3] == 65535 ? !isKey : c[3] == 0 && isKey) : c[3] == 65535;
        // clang-format off
        switch (png.colorType) {
        case SPNG_COLOR_TYPE_GRAYSCALE: if (!grey || !exact || !opaqueOrKey) return false; break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: if (!grey || !exact) return false; break;
        case SPNG_COLOR_TYPE_TRUECOLOR: if (!exact || !opaqueOrKey) return false; break;
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: if (!exact) return false; break;
        default: {
            // Entries and their alphas are 8-bit at every index depth, so the test is against 257
            // and not f.
            if (c[0] % 257 || c[1] % 257 || c[2] % 257 || c[3] % 257)
                return false;
            // The match includes alpha: a colour already in the palette needs no room, even when
            // the palette is full.
            if (std::find(entries.begin(), entries.end(), c) != entries.end())
                break;
            if (c[3] != 65535 && png.trnsAlpha.empty())
                return false; // a palette without tRNS gains one: a wider layout
            // Room is set by the index depth: 16 entries at 4 bits, 256 at 8.
            if (entries.size() >= (size_t(1) << png.depth))
                return false;
            // Counted from here on, so a colour that comes up again takes no second slot, while
            // different new ones together can still fill the palette.
            entries.push_back(c);
        }
        }
        // clang-format on
    }
    return true;
}

} // namespace

class TestCopyLayouts : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Gives each copy a folder of its own under m_tmp, so no case meets files left by an earlier
    // one.
    int m_case = 0;

    // Source S: a 4x3 file, region 3x2 at sxr 1, syr 0. Member M: a 6x5 file,
    // region at sxr 2, syr 1, so the copy lands at x 2..4, y 2..3.
    static constexpr int kSw = 4, kSh = 3, kMw = 6, kMh = 5, kRw = 3, kRh = 2;
    // syr counts up from the bottom edge while Png counts rows from the top, so the top row is
    // height - syr - region height: 1 in the source and 2 in the member.
    static constexpr int kSx = 1, kSy = 3 - 0 - 2, kMx = 2, kMy = 5 - 1 - 2;

    // Writes both files and the group, copies S over M, and reads M back.
    void copy(const Png &source, const Png &member, Png &after, QStringList &lines, QString &memberFile)
    {
        // The checks in here return from this helper only and not from the test that called it, so
        // a caller that goes on to use the results first asks whether the test has already failed.
        const QString base = m_tmp.path() + "/case" + QString::number(m_case++);
        memberFile = base + "/Root/M/1.png";
        writeText(base + "/Root/S/1.png", encode(source));
        writeText(memberFile, encode(member));
        writeSpriteInfo(base + "/Root", {{.path = "Root/S/1.png", .sxr = 1, .syr = 0, .w = kRw, .h = kRh},
                                         {.path = "Root/M/1.png", .sxr = 2, .syr = 1, .w = kRw, .h = kRh}});
        resetModel();
        // Hundreds of copies would keep the rotation busy with fifty backup folders.
        QDir(backups::folder()).removeRecursively();
        // Set before anything is loaded: the group table and the call to copyMain name files
        // relative to this folder.
        spriteHandler::basepath = base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(base + "/Root")});
        spriteHandler::loadAnimations(QString());
        // One group, "1", of two files. S is the one handed to copyMain, so M is the only file
        // that can be written over.
        writeText(base + "/table.json", R"({"1": ["Root/S/1.png", "Root/M/1.png"]})");
        spriteHandler::duplicatesTablePath = base + "/table.json";
        spriteHandler::loadDuplicates(QString());
        QCOMPARE(spriteHandler::duplicatesList.size(), 1);
        const spriteHandler::CopyOutcome outcome = spriteHandler::copyMain("Root/S/1.png");
        QCOMPARE(spriteHandler::duplicatesProblems, QStringList{});
        QCOMPARE(outcome.failed, 0);
        lines = outcome.widened;
        // Read back from disk, so the tests judge the file itself and not what the program reports
        // about it.
        QVERIFY(decode(readBytes(memberFile), after));
    }

private slots:
    void everyPair_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("member");
        // Kinds, last in the enum, is the number of layouts: 17 * 17 = 289 rows, a layout onto
        // itself included. kKindNames is indexed by the same numbers, so a new kind needs its name
        // at the same position.
        for (int s = 0; s < Kinds; ++s)
            for (int m = 0; m < Kinds; ++m)
                QTest::addRow("%s -> %s", kKindNames[s], kKindNames[m]) << s << m;
    }
    void everyPair()
    {
        QFETCH(int, source);
        QFETCH(int, member);
        const Png src = fixture(Kind(source), kSw, kSh, 1);
        const Png before = fixture(Kind(member), kMw, kMh, 2);
        Png after;
        QStringList widened;
        QString file;
        copy(src, before, after, widened, file);
        if (QTest::currentTestFailed())
            return;

        std::vector<std::array<uint16_t, 4>> copied;
        // Only the region's pixels decide whether the member's layout is enough; the rest of the
        // source may hold colours the member could not.
        for (int y = 0; y < kRh; ++y)
            for (int x = 0; x < kRw; ++x)
                copied.push_back(src.colour(kSx + x, kSy + y));
        // The expected result comes from the fixtures alone, before anything about the written
        // file is looked at.
        const bool sameLayout = holds(before, copied);

        QCOMPARE(after.width, kMw);
        QCOMPARE(after.height, kMh);
        if (sameLayout) {
            QCOMPARE(widened, QStringList{});
            QCOMPARE(after.colorType, before.colorType);
            QCOMPARE(after.depth, before.depth);
            QCOMPARE(after.hasTrns, before.hasTrns);
            QCOMPARE(after.key, before.key);
            // The palette keeps every entry in place; new colours join at its end.
            QVERIFY(after.plte.size() >= before.plte.size());
            // Needs the size check before it: this form of std::equal reads as many entries from
            // the second palette as the first one has.
            QVERIFY(std::equal(before.plte.begin(), before.plte.end(), after.plte.begin()));
            QVERIFY(std::equal(before.trnsAlpha.begin(), before.trnsAlpha.end(), after.trnsAlpha.begin()));
        } else {
            // One line, as the group has a single member besides the source.
            QCOMPARE(widened.size(), 1);
            QVERIFY2(widened.first().startsWith(file + ": widened from "), qPrintable(widened.first()));
            // Either the colour type changed or the depth did not shrink. widenedTo() pins down
            // the exact layouts for chosen pairs.
            QVERIFY(after.depth >= before.depth || after.colorType != before.colorType);
        }
        // Inside the region: exactly the source's pixels. Outside: the
        // stored samples when the layout stayed, else the colours they showed.
        for (int y = 0; y < kMh; ++y) {
            for (int x = 0; x < kMw; ++x) {
                const bool inside = x >= kMx && x < kMx + kRw && y >= kMy && y < kMy + kRh;
                if (inside) {
                    // Moves the member's position back into the source: member pixel 2,2 is
                    // compared with source pixel 1,1. Colours are compared because the two files
                    // may store them differently.
                    QVERIFY2(after.colour(x, y) == src.colour(kSx + x - kMx, kSy + y - kMy),
                             qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                } else if (sameLayout && after.colorType == before.colorType) {
                    // Stricter than comparing colours: in a palette file it also fails when a
                    // pixel's index changed but still shows the same colour.
                    QVERIFY2(std::equal(before.at(x, y), before.at(x, y) + before.channels(), after.at(x, y)),
                             qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                } else {
                    // Samples of another depth or channel count can't be compared one by one, so
                    // both sides go through colour() at 16 bits.
                    QVERIFY2(after.colour(x, y) == before.colour(x, y),
                             qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
                }
            }
        }
        // The chunks that say how to show the pixels stay.
        QCOMPARE(after.hasGama, true);
        QCOMPARE(after.gama, before.gama);
        QCOMPARE(after.hasPhys, true);
        QCOMPARE(after.phys.ppu_x, before.phys.ppu_x);
        QCOMPARE(after.phys.unit_specifier, before.phys.unit_specifier);
        QCOMPARE(after.hasSrgb, before.hasSrgb);
        // Bit 2 of a PNG colour type means colour: it is set for RGB, palette and RGBA and clear
        // for both grey types. A grey ICC profile does not suit a colour image, so that is the one
        // case where the profile is expected to go.
        const bool greyToColour = (before.colorType == SPNG_COLOR_TYPE_GRAYSCALE
                                   || before.colorType == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA)
                                  && (after.colorType & 2);
        QCOMPARE(after.hasIccp, before.hasIccp && !greyToColour);
        if (after.hasIccp)
            QCOMPARE(after.iccp, before.iccp);
    }

    // After a copy every member shows the source's pixels, in whatever
    // layout: the judging, the window's marks and a second copy all say in
    // step, and one line says when the layouts differ.
    void judgedAsCopied_data() { everyPair_data(); }
    void judgedAsCopied()
    {
        QFETCH(int, source);
        QFETCH(int, member);
        Png after;
        QStringList widened;
        QString file;
        copy(fixture(Kind(source), kSw, kSh, 1), fixture(Kind(member), kMw, kMh, 2), after, widened, file);
        if (QTest::currentTestFailed())
            return;
        const QString key = "1";
        const QStringList members = spriteHandler::sortByHash(0, key);
        const groupstate::Report state = groupstate::judge(members, key);
        QCOMPARE(groupstate::word(state.state), QString("in step"));
        QCOMPARE(spriteHandler::checkCompletion(members, key), 1);
        const spriteHandler::CopyOutcome again = spriteHandler::copyMain("Root/S/1.png");
        // The files already show the same pixels, so copying again has to report the group as in
        // step even where the layouts differ.
        QVERIFY(again.inStep());

        const QString line = groupstate::layoutsText(key, members, state);
        // Only fingerprints that differ need the line: a 1-bit and an 8-bit
        // grey file showing the same pixels fingerprint alike.
        std::int64_t a = 0, b = 0;
        QVERIFY(spriteHandler::fingerprintOf(spriteHandler::firstRowOf(members[0]), a));
        QVERIFY(spriteHandler::fingerprintOf(spriteHandler::firstRowOf(members[1]), b));
        QStringList layouts;
        if (a == b) {
            QCOMPARE(line, QString());
        } else {
            // layouts comes back in the order of members, which the expected text relies on when
            // it pairs each layout with its file.
            QVERIFY(groupstate::samePixels(members, &layouts));
            // The four values go in with one arg() call, which fills both places of %1 and never
            // looks for markers inside a value already put in, such as a path.
            QCOMPARE(line, QString("1: the copies show the same pixels but are stored in different layouts (%1: %2; "
                                   "%3: %4), so their fingerprints differ; the group counts as in step and needs no "
                                   "copy. To make the files agree too, save every copy as %1.")
                               .arg(layouts[0], members[0], layouts[1], members[1]));
            QVERIFY(again.otherLayouts);
        }
    }

    // The smallest layout that holds both: named in the one line said.
    void widenedTo_data()
    {
        // clang-format off
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("member");
        QTest::addColumn<QString>("change");
        QTest::newRow("partial alpha into RGB") << int(RGBA8) << int(RGB8) << "8-bit RGB to 8-bit RGBA";
        QTest::newRow("colour into grey") << int(RGB8) << int(G8) << "8-bit grey to 8-bit RGB";
        QTest::newRow("alpha into grey") << int(GA8) << int(G8) << "8-bit grey to 8-bit grey with alpha";
        // The depth can't drop to the source's 8 bits, because the member's pixels outside the
        // region use their low bytes; colour and alpha come from the source.
        QTest::newRow("16-bit member stays 16-bit") << int(RGBA8) << int(G16) << "16-bit grey to 16-bit RGBA";
        QTest::newRow("low bytes into 8-bit") << int(RGB16) << int(RGB8) << "8-bit RGB to 16-bit RGB";
        QTest::newRow("grey into 1-bit grey") << int(G8) << int(G1) << "1-bit grey to 8-bit grey";
        // P4 has all 16 entries taken, so new colours need a wider index. Opaque 8-bit colours
        // still fit a palette, so it does not become RGB.
        QTest::newRow("beyond a full palette, opaque") << int(RGB8) << int(P4) << "4-bit palette to 8-bit palette";
        // There is room for the colours, but this palette has no tRNS to hold their alpha, so
        // gaining one counts as widening.
        QTest::newRow("alpha into a palette") << int(RGBA8) << int(P8) << "8-bit palette to 8-bit palette with transparency";
        QTest::newRow("16-bit into a palette") << int(RGBA16) << int(P8T) << "8-bit palette with transparency to 16-bit RGBA";
        // The keys are 215, 216, 217 in the source and 172, 173, 174 in the member. A file has one
        // key, so it can't make both colours transparent and needs an alpha channel.
        QTest::newRow("other key") << int(RGB8K) << int(RGB8K) << "8-bit RGB with a transparent colour to 8-bit RGBA";
        // The source's grey key 215 is 55255 at 16 bits, which is not the member's key, so its
        // transparent pixels need real alpha at the member's depth.
        QTest::newRow("keyed grey into keyed RGB") << int(G8K) << int(RGB16K) << "16-bit RGB with a transparent colour to 16-bit RGBA";
        // clang-format on
    }
    void widenedTo()
    {
        QFETCH(int, source);
        QFETCH(int, member);
        QFETCH(QString, change);
        Png after;
        QStringList widened;
        QString file;
        copy(fixture(Kind(source), kSw, kSh, 1), fixture(Kind(member), kMw, kMh, 2), after, widened, file);
        // A grey member widened to colour also loses its grey colour profile, said after.
        QCOMPARE(widened.size(), 1);
        // Compares the start only, so that text following the change does not matter.
        QVERIFY2(widened.first().startsWith(file + ": widened from " + change + " to hold the copy exactly"),
                 qPrintable(widened.first()));
    }

    // An interlaced 16-bit file stays interlaced, its samples whole.
    void interlacedMember()
    {
        // 16-bit RGBA holds any colour, so no widening can hide a lost interlace setting or lost
        // low bytes.
        const Png src = fixture(RGBA16, kSw, kSh, 1);
        Png before = fixture(RGBA16, kMw, kMh, 2);
        before.interlace = 1;
        Png after;
        QStringList widened;
        QString file;
        copy(src, before, after, widened, file);
        QCOMPARE(widened, QStringList{});
        QCOMPARE(after.interlace, 1);
        for (int y = 0; y < kMh; ++y)
            for (int x = 0; x < kMw; ++x) {
                const bool inside = x >= kMx && x < kMx + kRw && y >= kMy && y < kMy + kRh;
                // Outside the region the four stored samples of each RGBA pixel must be unchanged;
                // inside, the source's colours count.
                QVERIFY(inside ? after.colour(x, y) == src.colour(kSx + x - kMx, kSy + y - kMy)
                               : std::equal(before.at(x, y), before.at(x, y) + 4, after.at(x, y)));
            }
    }

    // A key the copy can keep: the source's transparent pixels are the
    // member's key colour, its opaque ones never are.
    void keyKept()
    {
        Png src = fixture(RGB8K, kSw, kSh, 1);
        Png member = fixture(RGB8K, kMw, kMh, 2);
        // The member's own key pixels take the source's key colour too.
        for (size_t k = 0; k < member.samples.size(); k += 3)
            if (std::equal(member.samples.begin() + k, member.samples.begin() + k + 3, member.key.begin()))
                std::copy(src.key.begin(), src.key.end(), member.samples.begin() + qsizetype(k));
        // Only after the loop, which still finds the pixels by the old key. From here each
        // transparent source pixel is the member's key colour, and an opaque one can't be, since
        // that colour is transparent in the source too.
        member.key = src.key;
        Png after;
        QStringList widened;
        QString file;
        copy(src, member, after, widened, file);
        QCOMPARE(widened, QStringList{});
        // The cast gives both sides the same type, which QCOMPARE needs.
        QCOMPARE(after.colorType, int(SPNG_COLOR_TYPE_TRUECOLOR));
        QVERIFY(after.hasTrns);
        QCOMPARE(after.key, src.key);
        for (int y = 0; y < kRh; ++y)
            for (int x = 0; x < kRw; ++x)
                QVERIFY(after.colour(kMx + x, kMy + y) == src.colour(kSx + x, kSy + y));
    }
};

// Runs the tests on a core application, so no display is needed. The .moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCopyLayouts)
#include "tst_copylayouts.moc"
