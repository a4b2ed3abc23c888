#pragma once
// Window benchmarks run on the offscreen platform with HOME in a temporary
// folder, so no saved state of the user's own is read or written.

#include "dialogs.h"
#include "savestate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

struct BenchHome {
    QTemporaryDir dir;
    BenchHome()
    {
        qputenv("HOME", QFile::encodeName(dir.path()));
        qunsetenv("XDG_CACHE_HOME");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

// HOME is set before the application exists.
struct BenchGuiApp : BenchHome {
    int argc = 1;
    QApplication app;
    explicit BenchGuiApp(char **argv) : app(argc, argv) {}
};

// For benchmarks that open the main window: the state folder exists, and a
// warning box is reported instead of waiting for a person.
inline void prepareMainWindowBench()
{
    QDir().mkpath(mq::savestate::folder());
    dialogs::warning = [](QWidget *, const QString &, const QString &text) {
        std::fprintf(stderr, "warning box: %s\n", qPrintable(text));
    };
}
