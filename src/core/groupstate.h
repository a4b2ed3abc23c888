#pragma once
// What a person needs to know of one duplicate group at a glance: nobody
// repainted it, its copies disagree, or every copy carries the same repaint.

#include <QString>
#include <QStringList>

namespace groupstate {

enum class State {
    Untouched, // no copy differs from the group's key
    OutOfStep, // some copy is repainted, but the copies differ
    InStep,    // every copy carries the same repaint
};

struct Report {
    State state = State::Untouched;
    int members = 0;    // copies judged
    int repainted = 0;  // copies whose fingerprint differs from the key
    int unreadable = 0; // copies no longer loaded, or whose file cannot be read
    QString first;      // the first copy given, "" when none
};

// Judges members (as sortByHash orders them) against key by their
// fingerprints. InStep exactly when checkCompletion says complete; a copy
// that cannot be read never makes a group in step.
Report judge(const QStringList &members, const QString &key);

// "untouched", "out of step", "in step": the word both programs show.
QString word(State state);

// "out of step: 1 of 3 copies repainted (Knight/Idle/002.png, ...)", plus
// the copies that cannot be read when there are any.
QString describe(const Report &report);

} // namespace groupstate
