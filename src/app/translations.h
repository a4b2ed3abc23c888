#pragma once
// The window in the user's language: Qt's own texts and the program's.

#include <QLocale>

class QCoreApplication;

namespace translations {

struct Report {
    bool qtLoaded = false;      // qtbase_<lang>.qm was found
    bool programLoaded = false; // the program's own, embedded
};

// English needs no file; other languages fall back to English where no
// translation is found.
Report install(QCoreApplication &app, const QLocale &locale);

} // namespace translations
