#pragma once
// A synthetic, realistic sprite dump for tests, benchmarks and first tries.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

enum class DumpSize { Small, Standard, Large };

// Bumped whenever the generator's output changes, so cached dumps are remade.
inline constexpr int kSampleDumpVersion = 3;

struct SampleDumpAtlas {
    QString category;
    int width = 0; // the atlas the packer should make from the category's extent
    int height = 0;
};

struct SampleDumpStats {
    QStringList roots; // root folder names, in the order to load them
    int sprites = 0;   // rows over all SpriteInfo.json files
    int files = 0;     // sprite PNG files written
    int categories = 0;
    int flipped = 0;                    // rows stored turned in the atlas
    int rgbFiles = 0;                   // files without alpha
    int greyAlphaFiles = 0;             // grey+alpha files
    qint64 decodedBytes = 0;            // sum of the sprite files' decoded sizes
    QList<SampleDumpAtlas> atlases;     // one per category, in category order
    QList<QStringList> duplicateGroups; // relative paths whose regions hold the same pixels
};

// Called on the calling thread now and then while the sprite files are
// written, with the number written so far and the number to write.
using SampleDumpProgress = std::function<void(int done, int total)>;

// Writes the dump into dir (the base path), which must be missing or empty.
// The same seed and size give the same files byte for byte.
bool writeSampleDump(const QString &dir, std::uint64_t seed, DumpSize size, SampleDumpStats *stats = nullptr,
                     QString *error = nullptr, const SampleDumpProgress &progress = {});
