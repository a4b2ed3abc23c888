// An atlas's encoding, with the runs of the atlas an earlier pack wrote.
#include "encodequeue.h"

#include "inputfiles.h"

#include <QFileInfo>

#include <new>

namespace mq::packing {

namespace {

// Offers the earlier atlas's runs to the encoding; none when the file is no
// longer the one written.
void offerRuns(RunReuse &reuse, const Earlier &earlier, std::size_t canvasBytes)
{
    reuse.before.clear();
    reuse.streamSize = 0;
    // Asked for even when the file is gone, so the encoding says it needs every row.
    reuse.redo = earlier.redo;
    reuse.changed = earlier.changed;
    reuse.bandsBefore = earlier.bands;
    // No deflate stream of this canvas comes near this size: a larger file
    // is not the one written, and is not read.
    const std::int64_t most = std::int64_t(canvasBytes + canvasBytes / 8 + (std::size_t(1) << 20));
    if (earlier.runs.empty() || earlier.size <= 0 || earlier.size > most || QFileInfo(earlier.file).isSymLink())
        return;
    std::filebuf file;
    qint64 size = 0;
    if (!openRegularQuickly(earlier.file, file, size) || size != earlier.size)
        return;
    // Kept from one atlas to the next, as the slot's other buffers are.
    reuse.stream.ensure(std::size_t(size));
    std::uint8_t *bytes = reuse.stream.get();
    if (file.sgetn(reinterpret_cast<char *>(bytes), std::streamsize(size)) != size
        || !(hashBytes(bytes, std::size_t(size)) == earlier.hash))
        return;
    reuse.streamSize = zlibStreamInPlace(bytes, std::size_t(size));
    if (reuse.streamSize)
        reuse.before = earlier.runs;
}

} // namespace

Encoded encode(Slot &slot, const AtlasEncoding &opts, const Earlier &earlier, bool keep)
{
    Encoded result;
    try {
        // Only a shortcut: without the memory for it, the atlas is deflated whole.
        offerRuns(slot.runs, earlier, slot.canvas.data.size());
    } catch (const std::bad_alloc &) {
        slot.runs.before.clear();
        slot.runs.streamSize = 0;
        slot.runs.redo = earlier.redo;
    }
    try {
        if (!encodeAtlasPng(slot.canvas, slot.png, opts, &result.error, &slot.scratch, slot.rowInUse.data(), &slot.runs)
            && result.error.isEmpty())
            result.error = QStringLiteral("encoding failed");
        result.patch = slot.runs.patch;
        result.hash = hashBytes(slot.png.data(), slot.png.size());
    } catch (const std::bad_alloc &) {
        slot.png.clear();
        result.error = QStringLiteral("not enough memory to encode it");
    }
    if (keep)
        slot.clear();
    return result;
}

} // namespace mq::packing
