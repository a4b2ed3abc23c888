/*
 * Judges a duplicate group by fingerprints first and compares decoded pixels when those leave the
 * answer open. judge counts the unreadable and the repainted copies, settles the clear cases and
 * otherwise asks samePixels, which also fills the report's layouts. layoutsText and describe take
 * a non-empty layouts list as the sign that the files differ in layout alone.
 */
#include "groupstate.h"

#include "layoutcopy.h"
#include "spritehandler.h"

namespace mq {

namespace groupstate {

Report judge(const QStringList &members, const QString &key)
{
    Report r;
    r.members = int(members.size());
    if (!members.isEmpty())
        r.first = members.first();
    QString repaint;
    bool agree = true;
    for (const QString &member : members) {
        const int row = spriteHandler::firstRowOf(member);
        std::int64_t value = 0;
        if (row < 0 || !spriteHandler::fingerprintOf(row, value)) {
            ++r.unreadable;
            continue;
        }
        const QString text = spriteHandler::fingerprintText(value);
        if (text == key)
            continue;
        // The first repainted copy sets the text that the later ones are compared with.
        if (r.repainted++ == 0)
            repaint = text;
        else if (text != repaint)
            agree = false;
    }
    // This also covers an empty group and one whose copies are all unreadable, as neither adds to
    // repainted.
    if (r.repainted == 0) {
        r.state = State::Untouched;
    } else if (agree && r.repainted == r.members) {
        // agree alone is not enough: with key 5, the texts 5, 7, 7 leave it true with repainted at
        // 2 of 3. An unreadable copy counts in members but not in repainted, so it fails this test
        // too.
        r.state = State::InStep;
    } else if (r.unreadable == 0 && samePixels(members, &r.layouts)) {
        // One image in several layouts: a vanilla copy among them means every
        // copy still shows the vanilla image.
        if (r.repainted < r.members) {
            r.state = State::Untouched;
            // Set back so that the count describe prints fits the word untouched.
            r.repainted = 0;
        } else {
            r.state = State::InStep;
        }
    } else {
        r.state = State::OutOfStep;
    }
    return r;
}

// Works in two passes: the layouts alone, which can end the matter early, then each member's
// pixels against the first member's. layouts ends up filled on success and empty on failure.
bool samePixels(const QStringList &members, QStringList *layouts)
{
    if (layouts)
        layouts->clear();
    // Within one layout the fingerprint follows the colours shown, so files
    // of one layout whose fingerprints differ need no decoding to tell.
    QStringList kinds;
    for (const QString &member : members) {
        QString kind;
        if (!mq::readLayout(spriteHandler::fullPath(member), kind))
            return false;
        if (!kinds.contains(kind))
            kinds << kind;
    }
    if (kinds.size() < 2)
        return false;
    QStringList seen;
    mq::ExactRegion first, region;
    for (qsizetype k = 0; k < members.size(); ++k) {
        const int row = spriteHandler::firstRowOf(members[k]);
        // The first region is kept as the reference while the others share one buffer, so no more
        // than two are held at a time. row is tested before it indexes the columns, as it may be
        // -1.
        mq::ExactRegion &into = k == 0 ? first : region;
        if (row < 0
            || !mq::readExactRegion(spriteHandler::fullPath(members[k]), spriteHandler::spriteXR[row],
                                    spriteHandler::spriteYR[row], spriteHandler::spriteW[row],
                                    spriteHandler::spriteH[row], into)
            || (k > 0 && (region.width != first.width || region.height != first.height || region.rgba != first.rgba))) {
            if (layouts)
                layouts->clear();
            return false;
        }
        // kinds holds each layout once, so the list given back is built here, one entry per
        // member.
        seen.append(into.layout);
    }
    if (layouts)
        *layouts = seen;
    return true;
}

QString layoutsText(const QString &key, const QStringList &members, const Report &report)
{
    // The size test guards layouts[k] below against a report that was judged on another list.
    if (report.layouts.isEmpty() || report.layouts.size() != members.size())
        return {};
    // Each layout with its copies, in the order met; the one most copies
    // have is the one to save the others as.
    QStringList kinds;
    QList<QStringList> copies;
    for (qsizetype k = 0; k < members.size(); ++k) {
        const qsizetype at = kinds.indexOf(report.layouts[k]);
        if (at < 0) {
            kinds << report.layouts[k];
            copies << QStringList{members[k]};
        } else {
            copies[at] << members[k];
        }
    }
    qsizetype most = 0;
    QStringList parts;
    for (qsizetype k = 0; k < kinds.size(); ++k) {
        parts << QStringLiteral("%1: %2").arg(kinds[k], copies[k].join(QStringLiteral(", ")));
        // Strictly more, so the layout met first keeps a tie.
        if (copies[k].size() > copies[most].size())
            most = k;
    }
    // The texts go in through one arg call, so a percent sign in a file name is not taken for a
    // placeholder.
    return QStringLiteral("%1: the copies show the same pixels but are stored in different layouts (%2), so their "
                          "fingerprints differ; the group counts as %3 and needs no copy. To make the files agree "
                          "too, save every copy as %4.")
        .arg(key, parts.join(QStringLiteral("; ")), word(report.state), kinds[most]);
}

QString word(State state)
{
    switch (state) {
    case State::Untouched: return QStringLiteral("untouched");
    case State::OutOfStep: return QStringLiteral("out of step");
    case State::InStep: return QStringLiteral("in step");
    }
    return {};
}

QString describe(const Report &report)
{
    QString text = QStringLiteral("%1: %2 of %3 %4 repainted")
                       .arg(word(report.state))
                       .arg(report.repainted)
                       .arg(report.members)
                       .arg(report.members == 1 ? QStringLiteral("copy") : QStringLiteral("copies"));
    // A full line can read "untouched: 0 of 3 copies repainted, 1 cannot be read (a.png, ...)".
    if (report.unreadable > 0)
        text += QStringLiteral(", %1 cannot be read").arg(report.unreadable);
    if (!report.first.isEmpty())
        text += QStringLiteral(" (%1%2)").arg(report.first, report.members > 1 ? QStringLiteral(", ...") : QString());
    if (!report.layouts.isEmpty())
        text += QStringLiteral("; the same pixels in different layouts");
    return text;
}

} // namespace groupstate

} // namespace mq
