/*
 * Compares the sprites in the table with a record of their untouched state and shows the
 * differences as counts, tooltips and fonts. refresh() comes first: it loads the record and sets
 * m_active, without which the other methods do nothing. countCategories() then fingerprints the
 * sprites and rebuilds m_editedAnimations, which markAnimations() reads and markFrames() may add
 * to. Fingerprints go through m_cache, which saveCache() writes out for later runs.
 */
#include "editmarks.h"

#include "spritehandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QListWidget>

#include <vector>

using namespace mq;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("EditMarks", text);
}

// Bold is switched on here but not off, so a caller that marks existing items again must reset
// their fonts first, as MainWindow::refresh() does. The tooltip is replaced either way.
void setMark(QListWidgetItem *item, const QString &tip, bool bold)
{
    if (bold) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    item->setToolTip(tip);
}

// Missing and unreadable sprites are reported, but do not make an animation count as edited.
bool isChange(vanilla::State s)
{
    return s == vanilla::State::Edited || s == vanilla::State::New;
}

} // namespace

bool EditMarks::refresh(const QString &path, QString *fault)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        m_active = false;
        m_path.clear();
        return false;
    }
    const qint64 size = info.size();
    const qint64 mtime = info.lastModified().toMSecsSinceEpoch();
    // An unchanged path, size and modification time mean the record in memory still holds.
    // m_active is part of the test so that a record that failed to load is tried again.
    if (m_active && path == m_path && size == m_size && mtime == m_mtime)
        return true;
    QStringList problems;
    m_active = vanilla::readRecord(path, m_record, problems, fault);
    // Problems in a record that could still be read do not switch the marks off: the first is
    // passed on in fault and the result stays true.
    if (m_active && !problems.isEmpty())
        *fault = problems.first();
    if (m_active && !m_cacheLoaded) {
        // A cache that cannot be used is only slower: everything is read again.
        QString ignored;
        m_cache.load(vanilla::FingerprintCache::defaultPath(), &ignored);
        m_cacheLoaded = true;
    }
    m_path = m_active ? path : QString();
    m_size = size;
    m_mtime = mtime;
    return m_active;
}

QList<vanilla::CategoryCount> EditMarks::countCategories()
{
    // Cleared before the m_active test, so that without a record no animation stays listed as
    // edited from an earlier count.
    m_editedAnimations.clear();
    if (!m_active)
        return {};
    const CategoryMap &map = spriteHandler::categories;
    QList<vanilla::CategoryCount> counts(map.size());
    QHash<QString, int> slot;
    for (qsizetype k = 0; k < map.size(); ++k) {
        counts[k].category = map.keyAt(k);
        slot.insert(map.keyAt(k), int(k));
    }
    // Each distinct sprite once, checked on every core, cold cache or warm.
    QList<vanilla::SpriteRef> sprites;
    // Rows a.png, b.png, a.png give two sprites and rowSprite 0, 1, 0. The file a.png is
    // fingerprinted once, yet counted for both of its rows, each under its own category.
    std::vector<int> rowSprite; // the place in sprites of each row, docs in turn
    {
        QHash<QString, int> seen;
        for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
            for (qsizetype i = 0; i < doc.size(); ++i) {
                auto known = seen.constFind(doc.spath[i]);
                if (known == seen.constEnd()) {
                    known = seen.insert(doc.spath[i], int(sprites.size()));
                    sprites << vanilla::SpriteRef{doc.spath[i], doc.sxr[i], doc.syr[i], doc.swidth[i], doc.sheight[i]};
                }
                rowSprite.push_back(*known);
            }
    }
    // answers, sprites and states share one index, so the state of sprite k sits at states[k].
    const QList<vanilla::FingerprintCache::Answer> answers = m_cache.fingerprintAll(sprites);
    std::vector<vanilla::State> states(std::size_t(sprites.size()));
    for (qsizetype k = 0; k < sprites.size(); ++k) {
        states[std::size_t(k)] = vanilla::stateOf(sprites[k].path, answers[k], m_record);
        if (isChange(states[std::size_t(k)]))
            m_editedAnimations.insert(spriteHandler::animationName(sprites[k].path));
    }

    // This pass must visit documents and rows in the same order as the one that filled rowSprite.
    // row advances before the category is looked up, so skipping a row of an unknown category does
    // not shift the ones after it.
    std::size_t row = 0;
    for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray)) {
        for (qsizetype i = 0; i < doc.size(); ++i) {
            const vanilla::State state = states[std::size_t(rowSprite[row++])];
            const int k = slot.value(doc.scollectionname[i], -1);
            if (k < 0)
                continue;
            vanilla::CategoryCount &c = counts[k];
            // total includes each state; untouched sprites have no counter of their own and are
            // what remains after the other four.
            ++c.total;
            switch (state) {
            case vanilla::State::Untouched: break;
            case vanilla::State::Edited: ++c.edited; break;
            case vanilla::State::Missing: ++c.missing; break;
            case vanilla::State::Unreadable: ++c.unreadable; break;
            case vanilla::State::New: ++c.added; break;
            }
        }
    }
    return counts;
}

QString EditMarks::showCounts(QListWidget *list, const QList<vanilla::CategoryCount> &counts) const
{
    if (!m_active)
        return QString();
    QHash<QString, QListWidgetItem *> firstItem;
    // Walking backwards lets the first item win when two share a text, since a later insert
    // replaces the earlier one.
    for (int i = list->count() - 1; i >= 0; --i)
        firstItem.insert(list->item(i)->text(), list->item(i));
    int edited = 0, added = 0, missing = 0, unreadable = 0;
    QStringList parts;
    for (const vanilla::CategoryCount &c : std::as_const(counts)) {
        if (QListWidgetItem *item = firstItem.value(c.category))
            item->setToolTip(vanilla::categoryLine(c));
        edited += c.edited;
        added += c.added;
        missing += c.missing;
        unreadable += c.unreadable;
        if (c.edited)
            parts << QStringLiteral("%1 %2").arg(c.category, vanilla::groupedNumber(c.edited));
    }
    // Three edited in Town and two in Mobs read "Edited sprites: 5 in 2 categories (Town 3, Mobs
    // 2)". New, missing and unreadable sprites follow after a semicolon, and only where their
    // count is not zero.
    QString line = tr("Edited sprites: %1").arg(vanilla::groupedNumber(edited));
    if (edited)
        line += parts.size() == 1
                    ? tr(" in 1 category (%1)").arg(parts.constFirst())
                    : tr(" in %1 categories (%2)").arg(parts.size()).arg(parts.join(QStringLiteral(", ")));
    QStringList others;
    if (added)
        others << tr("%1 new").arg(vanilla::groupedNumber(added));
    if (missing)
        others << tr("%1 missing").arg(vanilla::groupedNumber(missing));
    if (unreadable)
        others << tr("%1 unreadable").arg(vanilla::groupedNumber(unreadable));
    if (!others.isEmpty())
        line += QStringLiteral("; ") + others.join(QStringLiteral(", "));
    return line;
}

// Having nothing to write counts as success, so false comes only from a failed save.
bool EditMarks::saveCache(QString *error)
{
    if (!m_active || !m_cache.changed())
        return true;
    return m_cache.save(vanilla::FingerprintCache::defaultPath(), error);
}

void EditMarks::markAnimations(QListWidget *animations) const
{
    if (!m_active || m_editedAnimations.isEmpty())
        return;
    for (int i = 0; i < animations->count(); ++i) {
        QListWidgetItem *item = animations->item(i);
        if (m_editedAnimations.contains(item->text()))
            setMark(item, tr("edited"), true);
    }
}

void EditMarks::markFrames(QListWidget *sprites, const QList<int> &rows, QListWidget *animations)
{
    if (!m_active)
        return;
    bool anyChange = false;
    // Entry k of the list stands for table row rows[k]; the shorter length bounds the loop should
    // the two differ.
    const int count = int(std::min<qsizetype>(sprites->count(), rows.size()));
    for (int k = 0; k < count; ++k) {
        const int row = rows[k];
        if (row < 0 || row >= spriteHandler::rowCount())
            continue;
        const vanilla::State s = vanilla::check(vanilla::tableSprite(row), m_record, &m_cache);
        if (s == vanilla::State::Untouched)
            continue;
        anyChange = anyChange || isChange(s);
        // MainWindow::animationChanged() reads this tooltip back to build its own, so it has to
        // run after this method.
        setMark(sprites->item(k), vanilla::stateName(s), isChange(s));
        // A frame with nothing to show keeps its empty preview; the list says why.
        if (s == vanilla::State::Missing || s == vanilla::State::Unreadable) {
            QFont font = sprites->item(k)->font();
            font.setItalic(true);
            sprites->item(k)->setFont(font);
        }
    }
    // A frame edited since the last countCategories() is noticed here first. Its animation, taken
    // to be the list's current item, is marked at once and added to the set, so markAnimations()
    // still finds it when the list is refilled.
    if (anyChange && animations) {
        if (QListWidgetItem *current = animations->currentItem()) {
            if (!m_editedAnimations.contains(current->text())) {
                m_editedAnimations.insert(current->text());
                setMark(current, tr("edited"), true);
            }
        }
    }
}
