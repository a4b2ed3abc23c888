#pragma once
// How well text reads on a background, as the contrast ratio of WCAG 2
// defines it: 1 (none) to 21 (black on white); 4.5 is plainly readable.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace textcontrast {

// Relative luminance of an sRGB colour.
inline double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// a moved the fraction t of the way to b.
inline QColor mix(const QColor &a, const QColor &b, double t)
{
    auto at = [t](float x, float y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()));
}

// What the eye sees of a pattern brush such as Dense4Pattern: half its
// pixels, the list's base showing through the rest.
inline QColor seenBackground(const QColor &brush, const QColor &base)
{
    return mix(brush, base, 0.5);
}

// Black or white, whichever reads better on the background: the palette's
// own text colour may be light in a dark theme, where the green mark is light.
inline QColor readableOn(const QColor &background)
{
    const QColor black(0, 0, 0), white(255, 255, 255);
    return ratio(black, background) >= ratio(white, background) ? black : white;
}

} // namespace textcontrast
