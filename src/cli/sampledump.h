#pragma once
// A synthetic, realistic sprite dump for tests, benchmarks and first tries.

#include <QString>
#include <QStringList>

#include <cstdint>

enum class DumpSize { Small, Standard, Large };

// Bumped whenever the generator's output changes, so cached dumps are remade.
inline constexpr int kSampleDumpVersion = 1;

struct SampleDumpStats {
    QStringList roots;       // root folder names, in the order to load them
    int sprites = 0;         // rows over all SpriteInfo.json files
    int files = 0;           // sprite PNG files written
    int categories = 0;
};

// Writes the dump into dir (the base path). The same seed and size give the
// same files byte for byte.
bool writeSampleDump(const QString &dir, std::uint64_t seed, DumpSize size, SampleDumpStats *stats = nullptr,
                     QString *error = nullptr);
