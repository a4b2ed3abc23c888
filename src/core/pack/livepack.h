#pragma once
// Pack on save: sprite files saved under the loaded roots (by an image
// editor, or rewritten by the duplicate tools) lead to an incremental pack of
// the categories they belong to. Saves are noticed per folder (see
// folderwatch.h), told apart from the other files there by their stamps, and
// gathered until none has come for the settle delay, so an editor's save
// (several events) or a burst of saves gives one pack. A pack under way is
// never interrupted: saves meanwhile wait for the next one.
//
// The window and `mothquill pack --watch` share this; each packs in its own
// way (options.pack) and says so in its own words.

#include "folderwatch.h"
#include "inputfiles.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "categorymap.h"

class QTimer;

namespace mq {

struct SpriteInfoDocument;

// Which categories the files saved in a folder belong to.
class SavedSprites {
public:
    // The sprite files of docs (relative to basePath), by folder, each
    // stamped now: one stat a file, so worth a worker thread for a large
    // dump. A file counts as saved once its stamp differs from the one last
    // seen. (Comparing times instead would miss a save made just after: a
    // file's time comes from a coarser clock, in steps of up to 2 s on FAT.)
    void reset(const QList<SpriteInfoDocument> &docs, const QString &basePath);
    QStringList folders() const;
    // Looks at the sprite files of folder; the categories of those saved
    // since the last look, in the order of the metadata.
    QStringList savedCategories(const QString &folder);

private:
    struct File {
        QString path;
        QStringList categories;
        FileStamp stamp; // not valid while the file is missing
    };
    QHash<QString, QList<File>> m_folders;
    QStringList m_order; // every category, in metadata order
};

// When to pack: pure bookkeeping, the clock given by the caller (ms).
class PackQueue {
public:
    explicit PackQueue(qint64 settleMs) : m_settle(settleMs) {}
    // Files of these categories were saved at now.
    void saved(const QStringList &categories, qint64 now);
    // When the next pack is due: the last save plus the settle delay, or -1
    // while nothing waits or a pack runs.
    qint64 dueAt() const;
    // At or after dueAt(): the categories to pack, in the order first saved,
    // and the pack counts as running until finished(). Otherwise none.
    QStringList take(qint64 now);
    void finished();
    // The pack may not start yet (the program is busy): look again after
    // the settle delay.
    void putOff(qint64 now) { m_lastSave = now; }
    bool running() const { return m_running; }

private:
    qint64 m_settle;
    qint64 m_lastSave = 0;
    QStringList m_pending;
    bool m_running = false;
};

struct LivePackOptions {
    int settleMs = 300;
    // Asked when a pack is due; false puts it off by the settle delay.
    std::function<bool()> mayPack;
    // Packs these categories (the caller leaves out the disabled ones). It
    // may run an event loop: saves that come meanwhile wait for the next.
    std::function<void(const QStringList &categories)> pack;
};

struct LiveWatchReport {
    int folders = 0;     // folders watched
    QStringList refused; // folders the system would not watch
};

// The categories of chosen to pack for these saves: those saved that are
// enabled there, every other one disabled. Empty when none is left.
CategoryMap savedCategoriesOnly(const CategoryMap &chosen, const QStringList &saved);

class LivePack {
public:
    explicit LivePack(LivePackOptions options);
    ~LivePack();
    LivePack(const LivePack &) = delete;
    LivePack &operator=(const LivePack &) = delete;

    // Watches the folders of sprites afresh; files saved after they were
    // stamped count.
    LiveWatchReport watch(SavedSprites sprites);
    // The same for spriteHandler's loaded metadata, stamped here.
    LiveWatchReport watch();
    void stop();
    bool watching() const { return m_watching; }
    bool packing() const { return m_queue.running(); }

private:
    void folderChanged(const QString &folder);
    void schedule();
    void due();

    LivePackOptions m_options;
    SavedSprites m_sprites;
    PackQueue m_queue;
    std::unique_ptr<FolderWatch> m_watch;
    std::unique_ptr<QTimer> m_timer;
    bool m_watching = false;
};

} // namespace mq
