#include "mainwindow.h"
#include "mqversion.h"
#include "singleinstance.h"
#include "translations.h"
#include "windowsettings.h"

#include "savestate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <cstring>

using namespace mq;

namespace {

// Qt's own options, which QApplication takes out of argv itself.
bool isToolkitOption(const char *arg, bool *takesValue)
{
    // clang-format off
    static const char *const withValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                            "stylesheet", "session", "display", "geometry", "title", "name",
                                            "qmljsdebugger"};
    // clang-format on
    static const char *const flags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    const char *name = arg + (arg[1] == '-' ? 2 : 1);
    const char *equals = std::strchr(name, '=');
    const std::size_t length = equals ? std::size_t(equals - name) : std::strlen(name);
    const auto is = [&](const char *known) {
        return std::strlen(known) == length && std::strncmp(known, name, length) == 0;
    };
    for (const char *known : withValue)
        if (is(known)) {
            *takesValue = equals == nullptr;
            return true;
        }
    for (const char *known : flags)
        if (is(known)) {
            *takesValue = false;
            return true;
        }
    return false;
}

// --help and --version are answered before the application exists, so they
// work without a display. Returns the exit status, or -1 to start the window
// with the folders given (absolute, as the running window may be elsewhere).
int answerWithoutWindow(int argc, char *argv[], QStringList *folders)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mothquill-creator %s\n", MQ_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: mothquill-creator [--help] [--version] [DIR...]\n"
                        "Browse the sprites of a game dump, keep duplicate copies of a sprite in step\n"
                        "and pack them into atlases, in a window. The command-line tool mothquill does\n"
                        "the same jobs without one.\n"
                        "\n"
                        "Each DIR, a dump folder or a root folder, is added to the root folders and\n"
                        "the categories are loaded. A window already running gets them instead.\n"
                        "\n"
                        "  -h, --help     print this help and exit\n"
                        "      --version  print the version and exit\n");
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        bool takesValue = false;
        if (argv[i][0] == '-' && argv[i][1] != '\0' && isToolkitOption(argv[i], &takesValue)) {
            i += takesValue ? 1 : 0;
            continue;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "mothquill-creator: unknown option '%s'; try 'mothquill-creator --help'.\n", argv[i]);
            return 2;
        }
        const QFileInfo folder(QFile::decodeName(argv[i]));
        if (!folder.isDir()) {
            std::fprintf(stderr, "mothquill-creator: '%s' is not a folder; try 'mothquill-creator --help'.\n", argv[i]);
            return 2;
        }
        *folders << QDir::cleanPath(folder.absoluteFilePath());
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList folders;
    if (const int rc = answerWithoutWindow(argc, argv, &folders); rc >= 0)
        return rc;
    // The command-line tool uses the same name, so both share one cache folder.
    QApplication::setApplicationName(QStringLiteral("mothquill-creator"));
    QApplication app(argc, argv);
    translations::install(app, QLocale::system());
    // Two windows would both rewrite savestate.json. A lock left by a crashed
    // window is stale (its process is gone) and is taken over.
    QDir().mkpath(savestate::folder());
    QLockFile running(savestate::folder() + QStringLiteral("/.mothquill-creator.lock"));
    running.setStaleLockTime(0);
    if (!running.tryLock(0) && running.error() == QLockFile::LockFailedError) {
        // The running window adds the folders and comes forward.
        if (singleinstance::handOver(folders, 3000))
            return 0;
        const QString text = QStringLiteral("Mothquill Creator is already running.");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::fflush(stderr);
        QMessageBox::information(nullptr, QStringLiteral("Mothquill Creator"), text);
        return 1;
    }
    MainWindow w; // restores the saved state before it is first shown
    windowsettings::restoreGeometry(w);
    singleinstance::Listener listener;
    QObject::connect(&listener, &singleinstance::Listener::foldersReceived, &w, [&w](const QStringList &handed) {
        w.setWindowState((w.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        w.show();
        w.raise();
        w.activateWindow();
        w.openFolders(handed);
    });
    if (!listener.listen())
        std::fprintf(stderr, "mothquill-creator: a second start cannot hand its folders to this window.\n");
    w.show();
    if (!folders.isEmpty())
        w.openFolders(folders);
    app.exec();
    return 0;
}
