// Animated WebP through libwebp's WebPAnimEncoder, animated GIF through giflib.
#include "animationexport.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

namespace mq {

namespace {

// The largest width and the largest height are taken separately, so frames of 10 x 40 and 30 x 20
// give a canvas of 30 x 40, which neither frame fills.
struct Canvas {
    int width = 0; // before zoom
    int height = 0;
};

// An empty frame list gives 0 x 0; checkAnimationOptions has refused that before an encoder asks.
Canvas canvasOf(const AnimationExportOptions &options)
{
    Canvas c;
    for (const Image &frame : options.frames) {
        c.width = std::max(c.width, frame.width);
        c.height = std::max(c.height, frame.height);
    }
    return c;
}

// The frame centred as the preview's label centres it.
Image placed(const Image &frame, const Canvas &c)
{
    if (frame.width == c.width && frame.height == c.height)
        return frame;
    Image out = canvas(c.width, c.height);
    paste(out, frame, (c.width - frame.width) / 2, (c.height - frame.height) / 2);
    return out;
}

// Enlarges by repeating pixels, with no blending. At zoom 3 source pixel x = 2 fills columns 6 to
// 8, and source row 1 fills rows 3 to 5. Pixels are copied 4 bytes at a time, so src has to be
// RGBA.
Image zoomed(const Image &src, int zoom)
{
    if (zoom == 1)
        return src;
    Image out(src.width * zoom, src.height * zoom, 4);
    for (int y = 0; y < src.height; ++y) {
        std::uint8_t *to = out.row(y * zoom);
        const std::uint8_t *from = src.row(y);
        for (int x = 0; x < src.width; ++x)
            for (int k = 0; k < zoom; ++k)
                std::memcpy(to + (std::size_t(x) * zoom + k) * 4, from + std::size_t(x) * 4, 4);
        // The first row of each block is already widened, so the other zoom - 1 rows are plain
        // copies of it.
        for (int k = 1; k < zoom; ++k)
            std::memcpy(out.row(y * zoom + k), to, out.stride());
    }
    return out;
}

// Returns an empty string on success and the reason otherwise. Running out of memory may also
// leave as bad_alloc, which encodeAnimation turns into a message. bytes is filled only once the
// whole animation is assembled.
QString encodeWebP(const AnimationExportOptions &options, const Canvas &c, std::vector<std::uint8_t> &bytes)
{
    const int width = c.width * options.zoom, height = c.height * options.zoom;
    WebPAnimEncoderOptions encoderOptions;
    if (!WebPAnimEncoderOptionsInit(&encoderOptions))
        return QStringLiteral("the installed libwebp does not match the one the program was built with");
    // To libwebp a loop count of 0 means without end.
    encoderOptions.anim_params.loop_count = options.loop ? 0 : 1;
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return QStringLiteral("the installed libwebp does not match the one the program was built with");
    config.lossless = 1;
    // Freed however the frames below end, a thrown bad_alloc included.
    const std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder *)> owner(
        WebPAnimEncoderNew(width, height, &encoderOptions), WebPAnimEncoderDelete);
    WebPAnimEncoder *encoder = owner.get();
    // Thrown rather than returned, so that the handler in encodeAnimation reports it.
    if (!encoder)
        throw std::bad_alloc();
    QString error;
    // libwebp takes the start time of each frame, not its length. Delays of 100, 50 and 200 add
    // frames at 0, 100 and 150, and the closing call gets 350. With the limits on count and delay
    // the sum is at most 600,000,000, which an int holds.
    int timestamp = 0;
    for (std::size_t i = 0; i < options.frames.size() && error.isEmpty(); ++i) {
        const Image frame = zoomed(placed(options.frames[i], c), options.zoom);
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Declared after picture and inside the loop, so each frame's pixels are released before
        // the next frame is built, also when the import or the add fails.
        const std::unique_ptr<WebPPicture, void (*)(WebPPicture *)> pictureOwner(&picture, WebPPictureFree);
        // Has to be set before the import: without it libwebp converts the pixels to YUV, and the
        // result would no longer be lossless.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        if (!WebPPictureImportRGBA(&picture, frame.data.data(), int(frame.stride())))
            error = QStringLiteral("not enough memory to encode it");
        else if (!WebPAnimEncoderAdd(encoder, &picture, timestamp, &config))
            error = QString::fromUtf8(WebPAnimEncoderGetError(encoder));
        timestamp += options.delaysMs[i];
    }
    // The last frame's delay is the time from it to the end.
    if (error.isEmpty() && !WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr))
        error = QString::fromUtf8(WebPAnimEncoderGetError(encoder));
    if (!error.isEmpty())
        return error;
    WebPData data;
    WebPDataInit(&data);
    // The assembled data belongs to this function and is cleared on return, so the assignment
    // below has to copy it out first.
    const std::unique_ptr<WebPData, void (*)(WebPData *)> assembled(&data, WebPDataClear);
    if (!WebPAnimEncoderAssemble(encoder, &data))
        return QString::fromUtf8(WebPAnimEncoderGetError(encoder));
    bytes.assign(data.bytes, data.bytes + data.size);
    return QString();
}

// One frame as palette indices, unzoomed.
struct IndexedFrame {
    // A value in indices is a slot in this table. encodeGif later pads the table at its end, which
    // leaves the slots already handed out unchanged.
    std::vector<GifColorType> colours;
    std::vector<GifByteType> indices;
    // The slot that shows as see-through, or giflib's marker for none, which is not a valid slot.
    int transparent = NO_TRANSPARENT_COLOR;
    bool quantised = false;
};

// The one place that decides GIF transparency, used by both passes of indexFrame so that they
// agree: alpha 127 is transparent, 128 is opaque.
bool isTransparent(const std::uint8_t *p)
{
    return p[3] < 128;
}

// Alpha is left out, so opaque pixels that differ only in alpha share one palette slot.
std::uint32_t rgbOf(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Tries an exact palette first and starts over with a reduced one when the colours run out of
// slots. out must be freshly constructed, since the first pass appends to its colours and relies
// on no transparent slot being set. Pixels are read as one run of 4-byte groups, so rows must
// follow each other without padding.
QString indexFrame(const Image &frame, IndexedFrame &out)
{
    const std::size_t count = std::size_t(frame.width) * std::size_t(frame.height);
    out.indices.resize(count);
    // Exactly, while the colours fit.
    std::unordered_map<std::uint32_t, int> known;
    bool fits = true;
    bool anyTransparent = false;
    for (std::size_t i = 0; i < count && fits; ++i) {
        const std::uint8_t *p = frame.data.data() + i * 4;
        if (isTransparent(p)) {
            if (out.transparent == NO_TRANSPARENT_COLOR) {
                out.transparent = int(out.colours.size());
                out.colours.push_back(GifColorType{0, 0, 0});
            }
            out.indices[i] = GifByteType(out.transparent);
            continue;
        }
        // A new colour gets the next free slot, a known one keeps its own: red, blue, red gives 0,
        // 1, 0.
        const auto [it, added] = known.try_emplace(rgbOf(p), int(out.colours.size()));
        if (added) {
            // A further opaque colour would need slot 256, which a byte cannot hold, so the exact
            // pass is given up here.
            if (out.colours.size() == 256) {
                fits = false;
                break;
            }
            out.colours.push_back(GifColorType{p[0], p[1], p[2]});
        }
        out.indices[i] = GifByteType(it->second);
    }
    if (fits)
        return QString();

    // Too many: the opaque pixels through the median cut, transparency keeping
    // a slot of its own after its colours.
    out.quantised = true;
    // What the first pass left behind is dropped; the indices it wrote are all overwritten by the
    // last loop.
    out.colours.clear();
    out.transparent = NO_TRANSPARENT_COLOR;
    // giflib's quantiser wants separate channels. Only opaque pixels go in, so colours hidden
    // under transparent ones take no share of the palette.
    std::vector<GifByteType> red, green, blue;
    red.reserve(count), green.reserve(count), blue.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = frame.data.data() + i * 4;
        if (isTransparent(p)) {
            anyTransparent = true;
            continue;
        }
        red.push_back(p[0]), green.push_back(p[1]), blue.push_back(p[2]);
    }
    // Passed in as the number of colours allowed and handed back as the number actually made. One
    // slot is held back when transparency needs it.
    int size = anyTransparent ? 255 : 256;
    std::vector<GifByteType> boxes(red.size());
    out.colours.resize(256);
    // The pixels are passed as an image one row high, since the quantiser looks at colours and not
    // at positions. The table must have room for the number requested, hence the resize to 256
    // before and the cut to size after.
    if (GifQuantizeBuffer(unsigned(red.size()), 1, &size, red.data(), green.data(), blue.data(), boxes.data(),
                          out.colours.data())
        != GIF_OK)
        return QStringLiteral("not enough memory to reduce a frame's colours");
    out.colours.resize(std::size_t(size));
    if (anyTransparent) {
        // size is at most 255 here, so the slot still fits in a byte.
        out.transparent = size;
        out.colours.push_back(GifColorType{0, 0, 0});
    }
    // The median cut gives each pixel its box's colour; the nearest colour of
    // the palette is often another box's, and closer by half.
    std::unordered_map<std::uint32_t, GifByteType> nearest;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t *p = frame.data.data() + i * 4;
        if (isTransparent(p)) {
            out.indices[i] = GifByteType(out.transparent);
            continue;
        }
        const auto [it, added] = nearest.try_emplace(rgbOf(p), GifByteType(0));
        if (added) {
            int best = 0, bestDistance = std::numeric_limits<int>::max();
            // Stops at size, which leaves out the transparent slot behind it; otherwise a dark
            // opaque pixel could match its black and vanish. On a tie the lower slot wins.
            for (int k = 0; k < size; ++k) {
                const GifColorType &c = out.colours[std::size_t(k)];
                const int dr = c.Red - p[0], dg = c.Green - p[1], db = c.Blue - p[2];
                const int distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance)
                    best = k, bestDistance = distance;
            }
            it->second = GifByteType(best);
        }
        out.indices[i] = it->second;
    }
    return QString();
}

// giflib calls this for its output; UserData is the vector that encodeGif gave to EGifOpen, which
// must outlive the encoder.
int writeToVector(GifFileType *gif, const GifByteType *bytes, int length)
{
    // No exception may cross giflib's C frames: a short write is its error.
    try {
        auto *out = static_cast<std::vector<std::uint8_t> *>(gif->UserData);
        out->insert(out->end(), bytes, bytes + length);
        return length;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

QString gifError(int code)
{
    const char *text = GifErrorString(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("giflib error %1").arg(code);
}

// Writes in the order the format demands: screen, loop block, then for each frame its control
// block, image descriptor and rows. Returns an empty string on success; on failure bytes may hold
// a partial file, which encodeAnimation clears. quantised is added to, not reset.
QString encodeGif(const AnimationExportOptions &options, const Canvas &c, std::vector<std::uint8_t> &bytes,
                  int &quantised)
{
    const int zoom = options.zoom;
    const int width = c.width * zoom, height = c.height * zoom;
    int code = 0;
    // Closed (and freed) however the frames below end, a thrown bad_alloc
    // included; the last close is checked, as it writes the trailer.
    const auto close = [](GifFileType *file) {
        int ignored = 0;
        EGifCloseFile(file, &ignored);
    };
    std::unique_ptr<GifFileType, decltype(close)> owner(EGifOpen(&bytes, writeToVector, &code), close);
    GifFileType *gif = owner.get();
    if (!gif)
        return gifError(code);
    // Selects GIF89a, which the control and loop extensions belong to. It has to come before the
    // screen descriptor, as that call writes the file's signature.
    EGifSetGifVersion(gif, true);
    const auto failed = [&] { return gifError(gif->Error); };
    // There is no global colour table; each frame brings its own, so one frame's colours do not
    // limit another's.
    if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) != GIF_OK)
        return failed();
    if (options.loop) {
        // The Netscape block: repeat forever. Without it a GIF plays once.
        static const GifByteType repeat[3] = {1, 0, 0};
        if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK
            || EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") != GIF_OK
            || EGifPutExtensionBlock(gif, 3, repeat) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
            return failed();
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < options.frames.size(); ++i) {
        IndexedFrame indexed;
        if (const QString error = indexFrame(placed(options.frames[i], c), indexed); !error.isEmpty())
            return error;
        quantised += indexed.quantised ? 1 : 0;
        // Each frame is whole and clears before the next, so what the one
        // before left does not show through the transparent pixels.
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_BACKGROUND;
        control.UserInputFlag = false;
        // Rounds to hundredths of a second: 14 ms becomes 1, 15 ms becomes 2.
        control.DelayTime = std::max(1, (options.delaysMs[i] + 5) / 10);
        // With the marker for none, giflib leaves the transparency flag off.
        control.TransparentColor = indexed.transparent;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        // A GIF colour table has a power of two entries and at least 2, and GifMakeMapObject
        // refuses other sizes. 5 colours give 3 bits and 8 entries, the last three being black
        // padding that no pixel refers to.
        int bits = 1;
        while ((1 << bits) < int(indexed.colours.size()))
            ++bits;
        indexed.colours.resize(std::size_t(1) << bits, GifColorType{0, 0, 0});
        ColorMapObject *map = GifMakeMapObject(1 << bits, indexed.colours.data());
        if (!map)
            throw std::bad_alloc();
        // The control block applies to the image that follows it, so it must go first.
        const bool described = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK
                               && EGifPutImageDesc(gif, 0, 0, width, height, false, map) == GIF_OK;
        // giflib keeps its own copy of the table with the image, so this one is freed whether or
        // not the writes worked.
        GifFreeMapObject(map);
        if (!described)
            return failed();
        // The zoom is applied here by division, so only the unzoomed frame is indexed. At zoom 3,
        // output columns 3 to 5 read source column 1 and output row 7 reads source row 2.
        for (int y = 0; y < height; ++y) {
            const GifByteType *from = indexed.indices.data() + std::size_t(y / zoom) * std::size_t(c.width);
            for (int x = 0; x < width; ++x)
                line[std::size_t(x)] = from[x / zoom];
            if (EGifPutLine(gif, line.data(), width) != GIF_OK)
                return failed();
        }
    }
    // release gives up ownership first, so the guard does not close the file a second time.
    if (EGifCloseFile(owner.release(), &code) != GIF_OK)
        return gifError(code);
    return QString();
}

} // namespace

// Looks only at the end of the name, never at the file: "a.GIF" is a GIF, "a.gif.png" is neither.
std::optional<AnimationFormat> animationFormatFor(const QString &path)
{
    if (path.endsWith(QStringLiteral(".webp"), Qt::CaseInsensitive))
        return AnimationFormat::WebP;
    if (path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive))
        return AnimationFormat::Gif;
    return std::nullopt;
}

namespace {

// Takes zoomed sizes in long long so that oversized values can be compared instead of overflowing.
QString sizeFault(long long width, long long height, std::size_t frames, int zoom)
{
    if (width > kMaxAnimationSide || height > kMaxAnimationSide)
        return QStringLiteral("at zoom %1 the animation would be %2 x %3 pixels; a side may be at most %4")
            .arg(zoom)
            .arg(width)
            .arg(height)
            .arg(kMaxAnimationSide);
    // The side check above keeps this product in range. At 1000 x 1000 pixels, 268 frames pass and
    // 269 do not, the limit being 268,435,456.
    if (width * height * (long long)frames > kMaxAnimationPixels)
        return QStringLiteral("at zoom %1 the animation's %2 frames of %3 x %4 pixels are too large to export")
            .arg(zoom)
            .arg(frames)
            .arg(width)
            .arg(height);
    return QString();
}

} // namespace

// Reports the first fault found. The encoders rely on what passes here: they index delaysMs by
// frame, divide by zoom, and multiply sizes as plain int.
QString checkAnimationOptions(const AnimationExportOptions &options)
{
    const std::size_t frames = options.frames.size();
    if (frames == 0)
        return QStringLiteral("the animation has no frames");
    if (frames > std::size_t(kMaxAnimationFrames))
        return QStringLiteral("the animation has %1 frames; at most %2 can be exported")
            .arg(frames)
            .arg(kMaxAnimationFrames);
    if (options.delaysMs.size() != frames)
        return QStringLiteral("each frame needs its delay");
    for (const int delay : options.delaysMs)
        if (delay < kMinFrameDelayMs || delay > kMaxFrameDelayMs)
            return QStringLiteral("a frame's delay must be %1 to %2 ms, not %3")
                .arg(kMinFrameDelayMs)
                .arg(kMaxFrameDelayMs)
                .arg(delay);
    if (options.zoom < 1 || options.zoom > kMaxAnimationZoom)
        return QStringLiteral("the zoom must be 1 to %1, not %2").arg(kMaxAnimationZoom).arg(options.zoom);
    // The encoders step through 4 bytes per pixel, so a buffer shorter than its stated size would
    // be read past its end.
    for (const Image &frame : options.frames)
        if (frame.isNull() || frame.channels != 4
            || frame.data.size() < std::size_t(frame.width) * std::size_t(frame.height) * 4)
            return QStringLiteral("a frame is empty");
    const Canvas c = canvasOf(options);
    return sizeFault((long long)c.width * options.zoom, (long long)c.height * options.zoom, frames, options.zoom);
}

// bytes ends up holding either the complete file or nothing, whatever it held before.
AnimationExportReport encodeAnimation(const AnimationExportOptions &options, std::vector<std::uint8_t> &bytes)
{
    AnimationExportReport report;
    bytes.clear();
    report.error = checkAnimationOptions(options);
    if (!report.error.isEmpty())
        return report;
    const Canvas c = canvasOf(options);
    try {
        report.error = options.format == AnimationFormat::WebP ? encodeWebP(options, c, bytes)
                                                               : encodeGif(options, c, bytes, report.quantisedFrames);
    } catch (const std::bad_alloc &) {
        report.error = QStringLiteral("not enough memory to encode it");
    }
    if (!report.error.isEmpty()) {
        bytes.clear();
        return report;
    }
    report.ok = true;
    report.width = c.width * options.zoom;
    report.height = c.height * options.zoom;
    report.frames = int(options.frames.size());
    report.bytes = bytes.size();
    return report;
}

AnimationExportReport exportAnimation(const QString &path, const AnimationExportOptions &options)
{
    // The whole file is built in memory first, so path is not touched when encoding fails.
    std::vector<std::uint8_t> bytes;
    AnimationExportReport report = encodeAnimation(options, bytes);
    if (!report.ok)
        return report;
    QString error;
    if (!writeFileAtomic(path, bytes.data(), bytes.size(), &error, LinkAtTarget::Replace)) {
        // The sizes and counts stay filled in from the encoding, so callers must go by ok.
        report.ok = false;
        report.error = error;
    }
    return report;
}

bool readAnimationFrame(const QString &path, Image &rgba, QString *error)
{
    Image own;
    // As the preview shows it: a colour key is transparent.
    if (!decodePng(path, RegionLayout::KeyApplied, own, error))
        return false;
    // rgba is assigned only after a successful decode; on failure it keeps its old content.
    rgba = own.channels == 4 ? std::move(own) : toRgba(own);
    return true;
}

// An empty list succeeds with no frames, and checkAnimationOptions refuses it later. After an
// unreadable file the frames before it stay in the vector; the other failures leave it empty.
bool readAnimationFrames(const QStringList &paths, int zoom, std::vector<Image> &frames, QString &error,
                         QString &unreadable)
{
    frames.clear();
    error.clear();
    unreadable.clear();
    if (paths.size() > kMaxAnimationFrames) {
        error = QStringLiteral("the animation has %1 frames; at most %2 can be exported")
                    .arg(paths.size())
                    .arg(kMaxAnimationFrames);
        return false;
    }
    long long width = 0, height = 0;
    try {
        for (const QString &path : paths) {
            Image frame;
            if (!readAnimationFrame(path, frame, &error)) {
                unreadable = path;
                return false;
            }
            width = std::max<long long>(width, frame.width);
            height = std::max<long long>(height, frame.height);
            frames.push_back(std::move(frame));
            // What is read so far is a lower bound of the whole.
            if (!sizeFault(width * zoom, height * zoom, frames.size(), zoom).isEmpty()) {
                // The check used the frames read so far, but the message names the full count: a
                // list of 300 files stopped at the 90th still says 300.
                error = sizeFault(width * zoom, height * zoom, std::size_t(paths.size()), zoom);
                frames.clear();
                return false;
            }
        }
    } catch (const std::bad_alloc &) {
        frames.clear();
        error = QStringLiteral("not enough memory to read the frames");
        return false;
    }
    return true;
}

} // namespace mq
