#pragma once
// The manifest of the last pack, kept in the output folder: for each atlas,
// what it was made from (its category's metadata rows, the content of every
// input file, the encoder settings) and what was written (size and hash).
// An atlas is only ever skipped when all of that still matches.

#include "atlasencoder.h"
#include "contenthash.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace mq {

struct ManifestEntry {
    QString category;
    QString settings;   // settingsKey() of the encoding
    ContentHash rows;   // the category's metadata rows, in table order
    ContentHash inputs; // every input file's path and content hash, in order
    int width = 0, height = 0;
    std::int64_t size = 0; // the atlas file as written
    ContentHash hash;
    // How its painted rows were deflated (deflaterVersion() and the runs),
    // for the next encoding of this atlas to copy what it meets again.
    QString deflater;
    std::vector<DeflatedRun> runs;
    // For the next encoding to redo only the bands whose rows changed: per
    // band of bandRows rows, a digest of what was placed on its rows (see
    // bandpatch.h) and how they filtered; the runs' first rows and Adler-32
    // come with them. Empty when not recorded.
    int bandRows = 0;
    std::vector<ContentHash> bandDigests;
    std::vector<BandFilter> bands;
    bool hasBands() const { return bandRows > 0 && !bands.empty() && bands.size() == bandDigests.size(); }
};

struct PackManifest {
    QList<ManifestEntry> entries; // in the order they were recorded

    const ManifestEntry *find(const QString &category) const;
    void remove(const QString &category);
    void put(const ManifestEntry &entry); // replaces the category's entry
    QByteArray toJson() const;
};

// "<outputDir>/.mothquill-pack.json"
QString packManifestPath(const QString &outputDir);

enum class ManifestState { Missing, Read, Damaged };
// Reads the manifest of outputDir. Damaged: fault says why, reading after
// the file's name ("is not valid JSON (...)", "has no atlases list").
ManifestState readPackManifest(const QString &outputDir, PackManifest &out, QString *fault);

} // namespace mq
