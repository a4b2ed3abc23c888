#pragma once
// The encode queue's parts: the canvas slots kept from one atlas to the next,
// an atlas's encoding (on a worker thread or here), and the jobs that wait
// to be written in category order.

#include "atlasencoder.h"
#include "contenthash.h"
#include "image.h"
#include "packer.h"
#include "packmanifest.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <vector>

namespace mq::packing {

// A canvas with what encoding it needs, kept from one atlas to the next so
// their pages are touched once. Free slots hold an all-zero canvas.
struct Slot {
    Image canvas;
    std::vector<std::uint8_t> rowInUse;
    AtlasScratch scratch;
    std::vector<std::uint8_t> png;
    RunReuse runs;
    // The largest atlasFootprint it served: its buffers keep that much.
    std::uint64_t held = 0;

    // Shapes the (all-zero) canvas for the next atlas without touching it.
    void shape(int w, int h)
    {
        canvas.width = w;
        canvas.height = h;
        canvas.channels = 4;
        const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
        // Growing would copy the old (all-zero) canvas into the new one,
        // touching its pages, and hold both at once: it goes first instead.
        if (bytes > canvas.data.capacity())
            PixelBuffer().swap(canvas.data);
        canvas.data.resize(bytes);
        rowInUse.assign(std::size_t(h), 0);
    }
    // Back to all zero, clearing only the rows that were painted.
    void clear()
    {
        for (int r = 0; r < canvas.height; ++r)
            if (rowInUse[std::size_t(r)])
                std::memset(canvas.row(r), 0, canvas.stride());
        std::fill(rowInUse.begin(), rowInUse.end(), 0);
    }
};

struct Encoded {
    QString error; // empty when encoding worked; the bytes are in the slot
    ContentHash hash;
    PatchOutcome patch = PatchOutcome::None; // with bands to redo: whether it was written
};

// The atlas file an earlier pack wrote, as its manifest entry has it: its
// runs may be copied, once the file is found to be still what was written.
struct Earlier {
    QString file;
    std::int64_t size = -1;
    ContentHash hash;
    std::vector<DeflatedRun> runs;
    // To redo only some bands (see RunReuse): empty redo, every row.
    std::vector<BandFilter> bands;
    std::vector<std::uint8_t> redo, changed;
};

// keep: another atlas will use the slot, so its canvas goes back to all zero.
Encoded encode(Slot &slot, const AtlasEncoding &opts, const Earlier &earlier, bool keep);

// An atlas handed over for encoding, or found unchanged. The file is written
// on the calling thread, in category order, only once every earlier atlas was
// written.
struct Job {
    PackedAtlas atlas;
    std::size_t bytes = 0;
    QStringList problemsBefore; // met since the previous atlas, reported before this one's outcome
    Slot *slot = nullptr;       // null: unchanged, nothing to write
    std::future<Encoded> encoded;
    ManifestEntry entry; // what the manifest records when it is written whole
    bool recordable = false;
};

} // namespace mq::packing
