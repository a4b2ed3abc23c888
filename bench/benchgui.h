#pragma once
// Window benchmarks run on the offscreen platform with HOME in a temporary
// folder, so no saved state of the user's own is read or written.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

struct BenchHome {
    QTemporaryDir dir;
    BenchHome()
    {
        qputenv("HOME", QFile::encodeName(dir.path()));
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
