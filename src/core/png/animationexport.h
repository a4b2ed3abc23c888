#pragma once
// An animation written as one animated WebP or GIF, as the preview shows it:
// every frame centred on a canvas of the largest frame's size, each pixel a
// zoom x zoom block, transparency kept. The formats' own libraries encode:
// libwebp's animation encoder (lossless) and giflib. A GIF frame holds 256
// colours at most, transparency counting as one: a frame within that is
// written exactly, one beyond it goes through giflib's median-cut quantiser.
// GIF alpha is one bit, so a pixel of alpha below 128 becomes transparent
// and one above it opaque.
//
// Sizes are checked before anything is allocated; the file goes through
// writeFileAtomic, so a failed export leaves an older file as it was.

#include "image.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace mq {

enum class AnimationFormat { WebP, Gif };

// By the file name's extension, ".webp" or ".gif" in any case.
std::optional<AnimationFormat> animationFormatFor(const QString &path);

// WebP's own limit on a side, which GIF's wider one is held to as well.
inline constexpr int kMaxAnimationSide = 16383;
inline constexpr int kMaxAnimationFrames = 10000;
inline constexpr int kMaxAnimationZoom = 64;
// Delays are whole milliseconds; a GIF stores hundredths of a second, so
// its delays are rounded to the nearest ten.
inline constexpr int kMinFrameDelayMs = 10;
inline constexpr int kMaxFrameDelayMs = 60000;
// Every frame's zoomed pixels together: what an export may hold at once.
inline constexpr long long kMaxAnimationPixels = 1LL << 28;

struct AnimationExportOptions {
    std::vector<Image> frames; // each RGBA (4 channels), in order
    std::vector<int> delaysMs; // one per frame
    int zoom = 1;
    bool loop = true; // forever, or once
    AnimationFormat format = AnimationFormat::WebP;
};

struct AnimationExportReport {
    bool ok = false;
    QString error; // why nothing was written, "" when ok
    int width = 0; // the canvas as written, zoom included
    int height = 0;
    int frames = 0;
    int quantisedFrames = 0; // GIF frames of more than 256 colours
    std::size_t bytes = 0;
};

// Checks the options (sizes, zoom, delays) without allocating; "" when they
// can be encoded.
QString checkAnimationOptions(const AnimationExportOptions &options);

// Encodes into bytes.
AnimationExportReport encodeAnimation(const AnimationExportOptions &options, std::vector<std::uint8_t> &bytes);
// Encodes and writes path atomically, a link there replaced rather than followed.
AnimationExportReport exportAnimation(const QString &path, const AnimationExportOptions &options);

// A sprite file whole as RGBA, with the checks of decodePng.
bool readAnimationFrame(const QString &path, Image &rgba, QString *error = nullptr);
// Every file in order, as frames to export at zoom. Stops at the first file
// that cannot be read (named in unreadable, with error the reason), or as
// soon as the frames read so far outgrow the limits (error as
// checkAnimationOptions says it, unreadable empty), so a long animation of
// big files is refused before it is all in memory.
bool readAnimationFrames(const QStringList &paths, int zoom, std::vector<Image> &frames, QString &error,
                         QString &unreadable);

} // namespace mq
