#pragma once
// Packing with explicit options and a report: the default encoding or the
// smallest, and, with a manifest in the output folder, only the atlases whose
// inputs changed. spriteHandler::packSprites is this with every atlas packed
// and no manifest.
//
// Works on spriteHandler's current sprite table and category map (the
// caller rebuilds the table without a filter first), one atlas per enabled
// category, in map order.

#include "atlasencoder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace mq {

enum class AtlasOutcome {
    Written,   // encoded and written
    Unchanged, // the manifest showed the file on disk is what packing would write
};

struct PackedAtlas {
    QString category;
    QString file; // outputDir/category.png
    int width = 0, height = 0;
    AtlasOutcome outcome = AtlasOutcome::Written;
    // Written: how many of its deflate runs were copied from the atlas it
    // replaced, and how many it has (see DeflatedRun).
    int runsCopied = 0, runs = 0;
    // Written: the sprites read and placed for it (after a repaint, only
    // those on the bands of rows it reached).
    int spritesRead = 0;
};

struct PackOptions {
    QString outputDir;
    AtlasPriority priority = AtlasPriority::Fast;
    // Keep the manifest of the last pack in the output folder, and skip
    // each atlas it shows unchanged.
    bool useManifest = true;
    // With useManifest: pack every atlas all the same, and rewrite the manifest.
    bool full = false;
    // Decode on every core and encode atlases while the next is placed. The
    // files are the same either way; off (one thread) is for comparing.
    bool parallel = true;
    // Test seam: the file clock's now (fileClockNow()) that decides which
    // input stamps have settled; 0 reads the clock as the pack starts.
    qint64 stampClock = 0;

    // All called on the calling thread, in category order.
    // As packing of a category begins; index counts enabled categories from 0.
    std::function<void(const QString &category, int index, int count)> progress;
    // Each problem as it is met, before the outcome of the atlas it preceded.
    std::function<void(const QString &line)> problem;
    // After each atlas is written or found unchanged.
    std::function<void(const PackedAtlas &atlas)> atlasDone;
    // Asked before each category; true stops there (atlases already under
    // way are still written, no later one).
    std::function<bool()> cancelRequested;
};

struct PackReport {
    bool writeFailed = false; // stopped at an atlas that could not be written
    bool cancelled = false;
    QList<PackedAtlas> atlases; // written or unchanged, in category order
    // Refused categories, unreadable sprite files, the failed write, a
    // manifest that could not be written: one line each, in order.
    QStringList problems;
    // Said once, not a problem: e.g. a damaged manifest, so every atlas is packed.
    QStringList notes;

    int count(AtlasOutcome outcome) const;
};

PackReport packAtlases(const PackOptions &options);

} // namespace mq
