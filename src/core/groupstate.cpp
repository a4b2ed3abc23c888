/*
 * Compares each copy's fingerprint, as text, with the group's key and sums up the group. judge
 * gathers the counts into a Report, and describe turns that Report into one line that opens with
 * the text from word.
 */
#include "groupstate.h"

#include "spritehandler.h"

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
        // The first repaint found becomes the reference for the later ones.
        if (r.repainted++ == 0)
            repaint = text;
        else if (text != repaint)
            agree = false;
    }
    // An unreadable copy counts in members but not in repainted, so two equal repaints plus one
    // unreadable copy give 2 against 3: out of step. With no repaint found, even an empty list is
    // untouched.
    if (r.repainted == 0)
        r.state = State::Untouched;
    else if (agree && r.repainted == r.members)
        r.state = State::InStep;
    else
        r.state = State::OutOfStep;
    return r;
}

QString word(State state)
{
    switch (state) {
    case State::Untouched:
        return QStringLiteral("untouched");
    case State::OutOfStep:
        return QStringLiteral("out of step");
    case State::InStep:
        return QStringLiteral("in step");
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
    if (report.unreadable > 0)
        text += QStringLiteral(", %1 cannot be read").arg(report.unreadable);
    // Both values go into one arg call, so a %2 inside the file name is not taken for a marker.
    if (!report.first.isEmpty())
        text += QStringLiteral(" (%1%2)").arg(report.first, report.members > 1 ? QStringLiteral(", ...") : QString());
    return text;
}

} // namespace groupstate
