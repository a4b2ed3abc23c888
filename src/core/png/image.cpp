/*
 * Copies pixel rectangles between Image buffers and converts them between the 1 to 4 channel
 * layouts. Both cutInto and paste clip the rectangle to the image first and then memcpy whole row
 * spans, so neither reads nor writes outside a buffer. Layout changes go through convert, which
 * widens each source pixel to RGBA and then narrows it to the target; toRgba and a paste between
 * unlike layouts use it too. New images start zeroed by reset, so whatever a copy leaves unpainted
 * reads as zero.
 */
#include "image.h"

#include <algorithm>
#include <cstring>

namespace mq {

void Image::reset(int w, int h, int c)
{
    // A negative side becomes 0, which leaves data empty and makes isNull() true.
    width = std::max(w, 0);
    height = std::max(h, 0);
    channels = c;
    data.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0);
}

void cutInto(const Image &src, int left, int top, int w, int h, Image &out)
{
    out.reset(w, h, src.channels);
    if (out.isNull())
        return;
    // Overlap of the region with the source, in source coordinates.
    const long long x0 = std::max<long long>(left, 0);
    // The sum is taken in long long because left + w may pass the int range. With left = -3, w =
    // 10 and a source 5 wide, x0 = 0 and x1 = 5, so five pixels land from output column 3 on.
    const long long x1 = std::min<long long>((long long)left + w, src.width);
    const long long y0 = std::max<long long>(top, 0);
    const long long y1 = std::min<long long>((long long)top + h, src.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::size_t bytes = std::size_t(x1 - x0) * std::size_t(src.channels);
    for (long long y = y0; y < y1; ++y)
        std::memcpy(out.row(int(y - top)) + std::size_t(x0 - left) * src.channels,
                    src.row(int(y)) + std::size_t(x0) * src.channels, bytes);
}

Image cut(const Image &src, int left, int top, int w, int h)
{
    Image out;
    cutInto(src, left, top, w, h, out);
    return out;
}

void paste(Image &dst, const Image &src, int x, int y)
{
    if (src.channels != dst.channels) {
        // The converted copy has dst's channel count, so this recursion goes one level deep.
        paste(dst, convert(src, dst.channels), x, y);
        return;
    }
    const long long x0 = std::max<long long>(x, 0);
    const long long x1 = std::min<long long>((long long)x + src.width, dst.width);
    const long long y0 = std::max<long long>(y, 0);
    const long long y1 = std::min<long long>((long long)y + src.height, dst.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::size_t bytes = std::size_t(x1 - x0) * std::size_t(dst.channels);
    for (long long yy = y0; yy < y1; ++yy)
        std::memcpy(dst.row(int(yy)) + std::size_t(x0) * dst.channels,
                    src.row(int(yy - y)) + std::size_t(x0 - x) * src.channels, bytes);
}

namespace {

inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The weights add up to 1000 and the 500 rounds to nearest, so r = g = b = v gives back v
    // exactly.
    return std::uint8_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

// Reads any layout as RGBA.
inline void loadRgba(const std::uint8_t *p, int channels, std::uint8_t rgba[4])
{
    // clang-format off
    switch (channels) {
    case 4: rgba[0] = p[0]; rgba[1] = p[1]; rgba[2] = p[2]; rgba[3] = p[3]; break;
    case 3: rgba[0] = p[0]; rgba[1] = p[1]; rgba[2] = p[2]; rgba[3] = 255; break;
    case 2: rgba[0] = rgba[1] = rgba[2] = p[0]; rgba[3] = p[1]; break;
    default: rgba[0] = rgba[1] = rgba[2] = p[0]; rgba[3] = 255; break;
    }
    // clang-format on
}

} // namespace

Image convert(const Image &src, int channels)
{
    if (src.channels == channels)
        return src;
    Image out(src.width, src.height, channels);
    const std::size_t n = std::size_t(src.width) * std::size_t(src.height);
    const std::uint8_t *s = src.data.data();
    std::uint8_t *d = out.data.data();
    std::uint8_t px[4];
    for (std::size_t i = 0; i < n; ++i, s += src.channels, d += channels) {
        loadRgba(s, src.channels, px);
        // clang-format off
        switch (channels) {
        case 4: std::memcpy(d, px, 4); break;
        case 3: std::memcpy(d, px, 3); break;
        case 2: d[0] = src.channels >= 3 ? luma(px[0], px[1], px[2]) : px[0]; d[1] = px[3]; break;
        default: d[0] = src.channels >= 3 ? luma(px[0], px[1], px[2]) : px[0]; break;
        }
        // clang-format on
    }
    return out;
}

Image toRgba(const Image &src)
{
    return convert(src, 4);
}

Image reflectAntiDiagonal(const Image &src)
{
    const int w = src.width, h = src.height, c = src.channels;
    Image out(h, w, c);
    for (int r = 0; r < w; ++r) {
        std::uint8_t *d = out.row(r);
        // Output row r is source column w - 1 - r read from the bottom up. For a 3 x 2 source,
        // output pixel (0, 0) comes from source (2, 1).
        const int sx = w - 1 - r;
        for (int col = 0; col < h; ++col)
            std::memcpy(d + std::size_t(col) * c, src.pixel(sx, h - 1 - col), std::size_t(c));
    }
    return out;
}

Image canvas(int w, int h)
{
    return Image(w, h, 4);
}

} // namespace mq
