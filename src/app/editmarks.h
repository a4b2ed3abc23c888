#pragma once
// The window's view of the vanilla record: edited frames in bold, counts in
// the category tooltips, and a summary line. Files are fingerprinted through
// a cache keyed by size and modification time, so showing a frame list again
// costs a file status per frame, not a decode.

#include "vanilla.h"

#include <QSet>
#include <QString>
#include <QStringList>

class QListWidget;

class EditMarks {
public:
    // Reads the record at path again when the file changed since the last
    // read. False when there is no usable record; fault then says why when a
    // file is there but cannot be used.
    bool refresh(const QString &path, QString *fault);
    bool active() const { return m_active; }

    // Checks every sprite of the loaded metadata, whatever is enabled, gives
    // each category item its counts as a tooltip and returns the summary
    // line for the Info pane.
    QString markCategories(QListWidget *categories) { return showCounts(categories, countCategories()); }
    // The file work of markCategories, for a worker thread while the sprite
    // model stays as it is: every sprite checked, counted per category.
    QList<mq::vanilla::CategoryCount> countCategories();
    // The rest, on the GUI thread: the tooltips and the summary line.
    QString showCounts(QListWidget *categories, const QList<mq::vanilla::CategoryCount> &counts) const;
    // Bolds the animations known to hold an edited or new frame.
    void markAnimations(QListWidget *animations) const;
    // Bolds the edited and new frames of a sprite list whose item k shows
    // table row rows[k]; tooltips name the state. Marks the current
    // animation item as well when a frame turns out edited.
    void markFrames(QListWidget *sprites, const QList<int> &rows, QListWidget *animations);

    const mq::vanilla::Record &record() const { return m_record; }
    mq::vanilla::FingerprintCache &cache() { return m_cache; }
    // Keeps the cache for the next run when it learnt something; false with
    // error set when it could not be written.
    bool saveCache(QString *error);

private:
    mq::vanilla::Record m_record;
    mq::vanilla::FingerprintCache m_cache;
    QSet<QString> m_editedAnimations;
    QString m_path;
    qint64 m_size = -1;
    qint64 m_mtime = 0;
    bool m_active = false;
    bool m_cacheLoaded = false;
};
