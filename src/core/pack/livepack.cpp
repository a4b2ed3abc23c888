/*
 * Turns file saves into packs of the categories they touch. A folder notice makes SavedSprites
 * restamp that folder's files, and the categories of the changed ones go into PackQueue, whose due
 * time drives one single-shot timer. When the timer fires, due() takes the gathered categories,
 * runs the pack callback and then schedules whatever came meanwhile. Times passed to the queue
 * must all come from nowMs(), since it compares them with each other.
 */
#include "livepack.h"

#include "spritehandler.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace mq {

namespace {

// Milliseconds since the first call, from a clock that setting the system time does not move; only
// differences mean anything.
qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

void SavedSprites::reset(const QList<SpriteInfoDocument> &docs, const QString &basePath)
{
    m_folders.clear();
    m_order.clear();
    // Sprites sharing one file are merged into a single File that gathers all their categories.
    // The stored index stays right because the lists are only appended to.
    QHash<QString, std::pair<QString, qsizetype>> where; // file: folder, index there
    QSet<QString> known;
    for (const SpriteInfoDocument &doc : docs) {
        for (qsizetype i = 0; i < doc.size(); ++i) {
            const QString &category = doc.scollectionname[i];
            if (!known.contains(category)) {
                known.insert(category);
                m_order << category;
            }
            QString rel = doc.spath[i];
            rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
            const QString path = basePath + QLatin1Char('/') + rel;
            auto it = where.constFind(path);
            if (it == where.cend()) {
                const QString folder = folderOf(path);
                QList<File> &files = m_folders[folder];
                File file{path, {}, {}};
                if (!stampOf(path, file.stamp))
                    file.stamp = FileStamp{};
                files.append(file);
                it = where.insert(path, {folder, files.size() - 1});
            }
            QStringList &categories = m_folders[it->first][it->second].categories;
            if (!categories.contains(category))
                categories << category;
        }
    }
}

QStringList SavedSprites::folders() const
{
    QStringList out = m_folders.keys();
    out.sort();
    return out;
}

QStringList SavedSprites::savedCategories(const QString &folder)
{
    const auto it = m_folders.find(folder);
    if (it == m_folders.end())
        return {};
    QSet<QString> saved;
    for (File &file : *it) {
        FileStamp stamp;
        if (!stampOf(file.path, stamp))
            stamp = FileStamp{}; // gone or no regular file: nothing to pack from
        // The new stamp is kept even when the file is gone, so a file deleted and then written
        // again differs from the invalid stamp and counts as saved.
        const bool changed = stamp.valid() && !(stamp == file.stamp);
        file.stamp = stamp;
        if (changed)
            for (const QString &category : std::as_const(file.categories))
                saved.insert(category);
    }
    QStringList out;
    for (const QString &category : std::as_const(m_order))
        if (saved.contains(category))
            out << category;
    return out;
}

void PackQueue::saved(const QStringList &categories, qint64 now)
{
    if (categories.isEmpty())
        return;
    for (const QString &category : categories)
        if (!m_pending.contains(category))
            m_pending << category;
    m_lastSave = now;
}

// With a settle delay of 300, saves at 1000 and 1200 give 1500: each save moves the deadline.
qint64 PackQueue::dueAt() const
{
    return m_running || m_pending.isEmpty() ? -1 : m_lastSave + m_settle;
}

QStringList PackQueue::take(qint64 now)
{
    const qint64 due = dueAt();
    if (due < 0 || now < due)
        return {};
    m_running = true;
    // Emptying the list here lets saves made during the pack gather for the next one.
    return std::exchange(m_pending, {});
}

void PackQueue::finished()
{
    m_running = false;
}

// Keeps every key of chosen. With A on and B off, saves in both give A on and B off; a save in B
// alone gives an empty map.
CategoryMap savedCategoriesOnly(const CategoryMap &chosen, const QStringList &saved)
{
    CategoryMap out;
    bool any = false;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const bool on = chosen.valueAt(i) && saved.contains(chosen.keyAt(i));
        out.insert(chosen.keyAt(i), on);
        any = any || on;
    }
    return any ? out : CategoryMap();
}

LivePack::LivePack(LivePackOptions options) : m_options(std::move(options)), m_queue(m_options.settleMs)
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { due(); });
}

LivePack::~LivePack() = default;

LiveWatchReport LivePack::watch()
{
    SavedSprites sprites;
    sprites.reset(spriteHandler::dataArray, spriteHandler::basepath);
    return watch(std::move(sprites));
}

LiveWatchReport LivePack::watch(SavedSprites sprites)
{
    stop();
    // Set before the watch exists, because its callback looks folders up here.
    m_sprites = std::move(sprites);
    m_watch = std::make_unique<FolderWatch>([this](const QString &folder) { folderChanged(folder); });
    LiveWatchReport report;
    const QStringList folders = m_sprites.folders();
    report.refused = m_watch->add(folders);
    report.folders = int(folders.size() - report.refused.size());
    m_watching = true;
    return report;
}

void LivePack::stop()
{
    m_watch.reset();
    m_timer->stop();
    m_watching = false;
}

void LivePack::folderChanged(const QString &folder)
{
    m_queue.saved(m_sprites.savedCategories(folder), nowMs());
    schedule();
}

void LivePack::schedule()
{
    const qint64 due = m_queue.dueAt();
    if (due < 0)
        return;
    // Starting a running timer again replaces its deadline. A due time already past, as after a
    // long pack, becomes 0.
    m_timer->start(int(std::max<qint64>(0, due - nowMs())));
}

void LivePack::due()
{
    if (m_queue.running())
        return; // finished() schedules what came meanwhile
    if (m_options.mayPack && !m_options.mayPack()) {
        m_queue.putOff(nowMs());
        schedule();
        return;
    }
    const QStringList categories = m_queue.take(nowMs());
    // The timer fired before the due time, or nothing waits; schedule() rearms it only in the
    // first case.
    if (categories.isEmpty()) {
        schedule();
        return;
    }
    // Still marked as running here, so saves arriving through a nested event loop are queued but
    // start no timer; the schedule() after finished() picks them up.
    m_options.pack(categories);
    m_queue.finished();
    schedule();
}

} // namespace mq
