// mothquill export-animation --animation NAME -o FILE [--delay MS] [--zoom N] [--once] ROOT...
#include "animationexport.h"
#include "commands.h"
#include "spritehandler.h"

#include <QDir>

#include <new>

using namespace mq;

namespace {
// Declared ahead because the two need each other: the command's definition stores this function,
// and the function reads its options from that definition.
int runExportAnimation(const QStringList &args, CommandIo &io);
}

// The ranges and the default delay are written out in this help text, while the code takes its
// limits from constants and sets 80 itself. A change to either has to be made in both places.
const CommandDef kExportAnimationCommand{
    "export-animation",
    runExportAnimation,
    "usage: mothquill export-animation --animation NAME -o FILE [--delay MS]\n"
    "                                  [--zoom N] [--once] [ROOT...]\n"
    "Writes the frames of the animation NAME, in the order the window plays\n"
    "them, as an animated WebP (lossless) or GIF, by FILE's extension (.webp,\n"
    "or .gif). Each frame is its sprite file whole, centred on the largest\n"
    "frame's size as the preview shows it, transparency kept. A GIF frame of\n"
    "more than 256 colours is reduced to 256, and GIF delays are whole\n"
    "hundredths of a second. Tells \"wrote FILE: N frames, WxH, MS ms a frame\".\n"
    "\n",
    {{"export-animation",
      {{"--animation", nullptr, "NAME", false, "the animation (its folder's name)"},
       {"--out", "-o", "FILE", false, "the file to write, ending in .webp or .gif"},
       {"--delay", nullptr, "MS", false, "milliseconds a frame, 10 to 60000 (default 80)"},
       {"--zoom", nullptr, "N", false, "each pixel as N x N pixels, 1 to 64 (default 1)"},
       {"--once", nullptr, nullptr, false, "play once instead of looping"}}}},
    "exit status: 0 written, 1 a frame could not be read or the file not\n"
    "written, 2 usage error\n"
    "\n"
    "example: mothquill export-animation --animation Idle --zoom 4 -o idle.webp ~/dump/Knight\n"};

namespace {

int usageError(CommandIo &io, const QString &fault)
{
    // The leading :: picks the shared three-argument helper; this overload only fills in the
    // command's name.
    return ::usageError(io, QStringLiteral("export-animation"), fault);
}

// True only for a whole number within both bounds, which are included. For the range 10 to 60000,
// "10" passes, while "9", "80.5" and "fast" fail. The value is overwritten even on failure (9 for
// "9", 0 for "fast"), so a caller must stop then and not count on its default.
bool parseWhole(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

// Checks every option before it loads a root, so a typing mistake is told at once. Then it gathers
// the animation's sprites, reads all frames into memory and writes the file in one call. Faults in
// the arguments end as usage errors, faults in the data or the writing with status 1.
int runExportAnimation(const QStringList &args, CommandIo &io)
{
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kExportAnimationCommand.forms[0], args, parsed, io))
        return *done;
    if (!parsed.has("--animation"))
        return usageError(io, QStringLiteral("no animation given (--animation NAME)"));
    if (!parsed.has("--out"))
        return usageError(io, QStringLiteral("no file given (-o FILE)"));
    const QString animation = parsed.value("--animation");
    const QString file = parsed.value("--out");
    mq::AnimationExportOptions options;
    // The file name alone decides the format, so a name with another ending is refused here,
    // before any work is done.
    if (const auto format = mq::animationFormatFor(file))
        options.format = *format;
    else
        return usageError(io,
                          QStringLiteral("'%1' ends in neither .webp nor .gif").arg(QDir::toNativeSeparators(file)));
    // Stays at 80 unless --delay is given. In the message below the user's text is filled in last,
    // so a "%1" inside it is not taken for a place to fill.
    int delay = 80;
    if (parsed.has("--delay")
        && !parseWhole(parsed.value("--delay"), mq::kMinFrameDelayMs, mq::kMaxFrameDelayMs, delay))
        return usageError(io, QStringLiteral("'--delay' needs a whole number of milliseconds from %1 to %2, not '%3'")
                                  .arg(mq::kMinFrameDelayMs)
                                  .arg(mq::kMaxFrameDelayMs)
                                  .arg(parsed.value("--delay")));
    if (parsed.has("--zoom") && !parseWhole(parsed.value("--zoom"), 1, mq::kMaxAnimationZoom, options.zoom))
        return usageError(io, QStringLiteral("'--zoom' needs a whole number from 1 to %1, not '%2'")
                                  .arg(mq::kMaxAnimationZoom)
                                  .arg(parsed.value("--zoom")));
    options.loop = !parsed.has("--once");

    QStringList roots = parsed.words;
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, QStringLiteral("no root folder given"));
    if (!loadRoots(roots, io))
        return 1;
    // Comes after loadRoots and before the scan below, which needs the finished sprite table.
    spriteHandler::loadAnimations(QString());
    QStringList paths;
    // Keeps the order of the sprite table, which becomes the order of the frames. The name must
    // match exactly, upper and lower case included.
    for (const QString &path : std::as_const(spriteHandler::spritePath))
        if (spriteHandler::animationName(path) == animation)
            paths << path;
    if (paths.isEmpty()) {
        io.err << "mothquill export-animation: the roots have no animation '" << animation << "'\n";
        return 1;
    }
    QStringList files;
    for (const QString &path : std::as_const(paths))
        files << spriteHandler::fullPath(path);
    QString error, unreadable;
    // There are two kinds of failure: with a path in unreadable, that file is to blame and is
    // named; without one, the error concerns the animation as a whole.
    if (!mq::readAnimationFrames(files, options.zoom, options.frames, error, unreadable)) {
        if (!unreadable.isEmpty())
            io.err << QDir::toNativeSeparators(unreadable) << ": cannot be read (" << error << ")\n";
        else
            io.err << "mothquill export-animation: " << error << "\n";
        return 1;
    }
    // One delay for each frame, all the same. The number of frames is known only now, so this has
    // to follow the reading: 12 frames at the default give twelve entries of 80.
    options.delaysMs.assign(options.frames.size(), delay);
    const mq::AnimationExportReport report = mq::exportAnimation(file, options);
    if (!report.ok) {
        io.err << QDir::toNativeSeparators(file) << ": cannot be written (" << report.error << ")\n";
        return 1;
    }
    // Like every command that writes a file, it tells so on stderr.
    io.err << "wrote " << QDir::toNativeSeparators(file) << ": " << report.frames
           << (report.frames == 1 ? " frame, " : " frames, ") << report.width << 'x' << report.height << ", " << delay
           << " ms a frame\n";
    // Said on a line of its own because colours were lost although the export succeeded; the
    // status stays 0.
    if (report.quantisedFrames)
        io.err << report.quantisedFrames << (report.quantisedFrames == 1 ? " frame" : " frames")
               << " of more than 256 colours reduced to 256\n";
    return 0;
}

} // namespace
