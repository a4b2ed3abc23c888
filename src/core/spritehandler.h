#pragma once
// The sprite model: everything the program knows about the loaded dumps, as
// static state of one class. The window and the command line read and assign
// these fields directly; there is no other copy of this data.
//
// Operations live in files by concern:
//   spritetable.cpp  metadata, categories, the sprite table, paths
//   spriteimage.cpp  reading a row's sprite region
//   fingerprint.cpp  the 64-bit pixel fingerprint
//   duplicates.cpp   duplicate groups, review order, completion, copying
//   packer.cpp       atlas packing

#include "categorymap.h"
#include "image.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// One parsed SpriteInfo.json: its ten arrays as columns, plus each path
// case-folded once at load so filtering never folds the table again.
struct SpriteInfoDocument {
    QString file;
    QStringList sid; // each id as its JSON text
    QList<int> sx, sy, sxr, syr, swidth, sheight;
    QList<bool> sflipped;
    QStringList spath, scollectionname;
    QStringList foldedPath;

    qsizetype size() const { return spath.size(); }
};

class spriteHandler {
public:
    // ---- metadata and the sprite table (spritetable.cpp) ----
    static QList<SpriteInfoDocument> dataArray;
    static CategoryMap categories;
    static QString basepath;
    static QString savedOutputFolder;

    // The sprite table: ten parallel columns, row i across all of them.
    static QStringList spriteIDs;
    static QList<int> spriteX, spriteY, spriteXR, spriteYR, spriteW, spriteH;
    static QList<bool> spriteFlipped;
    static QStringList spritePath;
    static QStringList spriteCollection;

    // Problems met by the last loadSpriteInfo, one line each, naming the file
    // (or path) and the fault. Files with a fault are skipped whole; rows with
    // an unsafe path are dropped.
    static QStringList loadProblems;

    static QStringList loadSpriteInfo(const QStringList &files);
    static QStringList loadAnimations(const QString &filter);
    static QStringList loadSprites(const QString &animation);

    // First row whose relative path equals path exactly, or -1. Indexed when
    // the table is rebuilt.
    static int firstRowOf(const QString &path);
    static qsizetype rowCount() { return spritePath.size(); }

    // basepath + "/" + path, with "\\" separators turned into "/".
    static QString fullPath(const QString &relativePath);
    static QString spriteName(const QString &relativePath);
    static QString animationName(const QString &relativePath);
    // False for paths that are absolute or have a ".." component: metadata and
    // tables must never aim us at files outside the base path.
    static bool isSafeRelativePath(const QString &relativePath);

    // root + "/0.Atlases/SpriteInfo.json"
    static QString metadataPath(const QString &root);
    // The resources folder beside the program.
    static QString resourcesDir();

    // ---- sprite images (spriteimage.cpp) ----
    // Cuts row i's sprite region from its file, in the file's own layout.
    static bool readSprite(int row, mq::Image &out, QString *error = nullptr);

    // ---- fingerprints (fingerprint.cpp) ----
    static std::int64_t spriteFingerprint(int i);
    static std::int64_t fingerprint(const mq::Image &region);
    static QString fingerprintText(std::int64_t value);

    // ---- duplicate groups (duplicates.cpp) ----
    static QStringList duplicatesHashList;
    static QList<QStringList> duplicatesList;
    // The table read by loadDuplicates; "" means resources/duplicatedata.json.
    static QString duplicatesTablePath;
    // Problems of the last loadDuplicates or copyMain, one line each.
    static QStringList duplicatesProblems;

    static void loadDuplicates(const QString &animation);
    static QStringList sortByHash(int index, const QString &vanillaHash);
    static int checkCompletion(const QStringList &duplicates, const QString &vanillaHash);
    static void copyMain(const QString &main);

    // ---- atlas packer (packer.cpp) ----
    // Problems of the last packSprites, one line each, in category order:
    // refused categories, unreadable sprite files, the failed write.
    static QStringList packProblems;
    // Called on the calling thread after each atlas is written, with its
    // category and size.
    static std::function<void(const QString &category, int width, int height)> atlasWritten;
    // Called on the calling thread as packing of a category begins; index
    // counts the enabled categories from 0.
    static std::function<void(const QString &category, int index, int count)> packProgress;
    // One RGBA PNG per enabled category into outputDir, in map order. False
    // when an atlas could not be written: packing stops there, and atlases
    // written before it stay.
    static bool packSprites(const QString &outputDir);
    // The settings atlases are encoded with.
    static mq::EncodeOptions atlasEncodeOptions();
    // Encode and write each atlas on a second thread while the next one is
    // placed. The files are the same either way; off is for comparing.
    static bool packInParallel;

private:
    static QHash<QString, int> s_firstRow;
};
