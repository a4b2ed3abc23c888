#pragma once
// What a person needs to know of one duplicate group at a glance: nobody
// repainted it, its copies disagree, or every copy carries the same repaint.

#include <QString>
#include <QStringList>

namespace mq {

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
    // When the copies show the same pixels but their files store them in
    // different layouts (so their fingerprints differ): each copy's layout,
    // parallel to the members judged. Empty otherwise.
    QStringList layouts;
};

// Judges members (as sortByHash orders them) against key by their
// fingerprints. InStep exactly when checkCompletion says complete; a copy
// that cannot be read never makes a group in step.
//
// The fingerprint takes each file's own layout (RGB hashes three values a
// pixel, RGBA four), while a copy compares and writes the colours shown. So
// when fingerprints disagree the colours decide, as a copy would: copies
// showing the same pixels are in step (or untouched, when one of them is
// still the vanilla image) whatever layout each is stored in.
Report judge(const QStringList &members, const QString &key);

// Whether members stored in more than one layout all show the same pixels,
// compared as the colours shown at full depth, as a copy compares them; false
// when a member cannot be read, or all share one layout (their fingerprints
// then tell). layouts, when given, gets each member's layout, e.g. "8-bit
// RGBA".
bool samePixels(const QStringList &members, QStringList *layouts = nullptr);

// One line for a group whose copies show the same pixels in different
// layouts, saying so and what to do; "" for any other group.
QString layoutsText(const QString &key, const QStringList &members, const Report &report);

// "untouched", "out of step", "in step": the word both programs show.
QString word(State state);

// "out of step: 1 of 3 copies repainted (Knight/Idle/002.png, ...)", plus
// the copies that cannot be read when there are any.
QString describe(const Report &report);

} // namespace groupstate

} // namespace mq
