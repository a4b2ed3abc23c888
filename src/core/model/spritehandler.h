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

namespace mq {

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

} // namespace mq

class spriteHandler {
public:
    // ---- metadata and the sprite table (spritetable.cpp) ----
    static QList<mq::SpriteInfoDocument> dataArray;
    static mq::CategoryMap categories;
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

    // First row whose relative path equals path exactly, or -1. Indexed on
    // first use after the table is rebuilt.
    static int firstRowOf(const QString &path);
    static qsizetype rowCount() { return spritePath.size(); }

    // basepath + "/" + path, with "\\" separators turned into "/".
    static QString fullPath(const QString &relativePath);
    static QString spriteName(const QString &relativePath);
    static QString animationName(const QString &relativePath);
    // False for paths that are absolute, have a ".." component or hold a NUL:
    // metadata and tables must never aim us at files outside the base path,
    // nor at another file than they name.
    static bool isSafeRelativePath(const QString &relativePath);

    // root + "/0.Atlases/SpriteInfo.json"
    static QString metadataPath(const QString &root);
    // The subfolders of folder that are root folders (hold metadata), in
    // name order: what a dump folder stands for.
    static QStringList rootFoldersIn(const QString &folder);
    // The resources folder: "resources" beside the program, else
    // "../share/mothquill-creator" from the program's folder (an install).
    static QString resourcesDir();
    // "<home>/Mothquill Creator": the user's own files (saved state, tables,
    // backups). Not created here.
    static QString userDataDir();

    // ---- sprite images (spriteimage.cpp) ----
    // Cuts row i's sprite region from its file, in the file's own layout.
    static bool readSprite(int row, mq::Image &out, QString *error = nullptr);

    // ---- fingerprints (fingerprint.cpp) ----
    // What spriteFingerprint gives for a file that cannot be read. The hash
    // never yields -1, so this can never equal a real fingerprint or a key.
    static constexpr std::int64_t kUnreadableFingerprint = -1;
    static std::int64_t spriteFingerprint(int i);
    // False (value = kUnreadableFingerprint) when row i's file cannot be read.
    static bool fingerprintOf(int row, std::int64_t &value, QString *error = nullptr);
    // fingerprintOf without the rows read ahead: reads the file now. Safe on
    // worker threads while the table stays as it is.
    static bool readFingerprint(int row, std::int64_t &value, QString *error = nullptr);
    // The same for a region of any file, as the metadata gives it; safe on
    // any thread.
    static bool fileFingerprint(const QString &file, int xr, int yr, int w, int h, std::int64_t &value,
                                QString *error = nullptr);
    static std::int64_t fingerprint(const mq::Image &region);
    static QString fingerprintText(std::int64_t value);

    // ---- fingerprints on every core (fingerprintbatch.cpp) ----
    // Worker threads for the operations below: 0 = one per core, 1 = the
    // calling thread alone. The results are the same either way.
    static int fingerprintThreads;
    // What fingerprintOf gives for each row, in the order given.
    static void fingerprintRows(const QList<int> &rows, QList<std::int64_t> &values, QStringList *errors = nullptr);
    // Fingerprints rows ahead on worker threads; fingerprintOf then answers
    // them from memory until forgetFingerprints. For work that writes no
    // sprite file meanwhile, or names each file it writes to forgetFingerprintsOf.
    static void prefetchFingerprints(const QList<int> &rows);
    static void forgetFingerprintsOf(const QString &relativePath);
    static void forgetFingerprints();
    // fingerprintOf's answer from the rows read ahead; false when row i was not.
    static bool prefetchedFingerprint(int row, std::int64_t &value, QString *error);
    // For autoreplaceAll: when group k is not read ahead yet, fingerprints
    // the newest members of the groups from k on, a chunk of them.
    static void prefetchNewestMembers(int k);
    // Forgets every file of every loaded group holding path (what copyMain
    // from path may rewrite).
    static void forgetFingerprintsOfGroupsHolding(const QString &path);
    // Judges loaded groups in the order given, each exactly as
    // checkCompletion(sortByHash(index, key), key) does, reading the next
    // groups' files ahead on worker threads. judged(k, complete) sees them in
    // order; returning false stops there.
    static void judgeGroups(const QList<int> &indexes, const QStringList &keys,
                            const std::function<bool(int k, bool complete)> &judged);

    // ---- duplicate groups (duplicates.cpp) ----
    static QStringList duplicatesHashList;
    static QList<QStringList> duplicatesList;
    // The table read by loadDuplicates; "" means duplicatesTableFile().
    static QString duplicatesTablePath;
    // The table loadDuplicates reads (duplicatestable.cpp): duplicatesTablePath
    // when set, else the user's own table when it exists, else the one in
    // resourcesDir().
    static QString duplicatesTableFile();
    // "<userDataDir>/duplicatedata.json"
    static QString userDuplicatesTablePath();
    // Groups in the table the last loadDuplicates read, and how many of them
    // have two or more members among the loaded sprites (whatever animation
    // was asked for).
    static int duplicatesTableGroups;
    static int duplicatesUsableGroups;
    // Said when the table has no group that applies to the loaded sprites.
    static QString noDuplicateGroupsText();
    // Problems of the last loadDuplicates or copyMain, one line each.
    static QStringList duplicatesProblems;
    // False when the last loadDuplicates could not read its table at all.
    static bool duplicatesTableLoaded;

    static void loadDuplicates(const QString &animation);
    static QStringList sortByHash(int index, const QString &vanillaHash);
    static int checkCompletion(const QStringList &duplicates, const QString &vanillaHash);
    // What one copyMain did to the other members of main's group. Each file
    // keeps its own layout; one that cannot hold main's pixels exactly is
    // widened, and named in widened.
    struct CopyOutcome {
        int rewritten = 0;   // files written
        int unchanged = 0;   // files already showing main's pixels: left alone
        int failed = 0;      // members not copied, each named in duplicatesProblems
        QStringList widened; // "FILE: widened from OLD to NEW to hold the copy exactly"
        int group = -1;      // the loaded group written: the first holding main
        // Some member already showed main's pixels, stored in another layout.
        bool otherLayouts = false;
        // Nothing to do: every other member already shows main's pixels.
        bool inStep() const { return group >= 0 && rewritten == 0 && failed == 0; }
    };
    static CopyOutcome copyMain(const QString &main);
    // Autoreplace of one loaded group: when the group's most recently
    // modified member is no longer vanilla, copyMain from it. True when
    // copyMain ran (outcome says what it did, problems land in
    // duplicatesProblems), unless it found every copy showing a vanilla
    // copy's pixels in another layout: that group is untouched.
    static bool autoreplaceGroup(int index, QString *copiedFrom = nullptr, CopyOutcome *outcome = nullptr);
    struct AutoreplaceReport {
        int copied = 0; // groups with a member rewritten
        int inStep = 0; // groups whose copies all showed their newest, edited member already
        QStringList widened;
    };
    // autoreplaceGroup for every loaded group; returns the number of groups
    // copied and leaves every group's problems in duplicatesProblems.
    // progress sees the groups done after each one.
    static int autoreplaceAll(const std::function<void(int done, int total)> &progress = {},
                              AutoreplaceReport *report = nullptr);
    // A duplicates table for the loaded sprite table, as JSON: one group per
    // fingerprint that two or more distinct paths share, keyed by its text,
    // groups in order of first appearance, members in table order. Only
    // meaningful on an untouched dump. Unreadable files are left out and
    // named in duplicatesProblems. A group keeps the members of one region
    // shape (see groupshape.h); each left out is named in leftOut.
    static QByteArray buildDuplicatesTable(QStringList *leftOut = nullptr);
    // Fingerprints of the first row of each distinct path, in table order
    // (as the vanilla record reads them), with each unreadable row's error.
    struct DistinctFingerprints {
        QList<int> rows;
        QList<std::int64_t> values;
        QStringList errors;
    };
    static DistinctFingerprints fingerprintDistinctPaths();
    // The same table from fingerprints already read, so that recording a
    // dump reads each file once.
    static QByteArray buildDuplicatesTable(const DistinctFingerprints &read, QStringList *leftOut = nullptr);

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
    // Asked before each category is packed; when it answers true, packing
    // stops there: atlases already under way are still written, no later one.
    static std::function<bool()> packCancelRequested;
    // True when the last packSprites stopped because of packCancelRequested.
    static bool packWasCancelled;
    // One RGBA PNG per enabled category into outputDir, in map order. False
    // when an atlas could not be written: packing stops there, and atlases
    // written before it stay.
    static bool packSprites(const QString &outputDir);
    // Decode sprite files on every core and encode each atlas on another
    // thread while the next one is placed. The files are the same either
    // way; off (one thread) is for comparing.
    static bool packInParallel;

private:
    static QHash<QString, int> s_firstRow;
};
