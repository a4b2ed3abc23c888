#include "mainwindow.h"
#include "mqversion.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered before the application exists, so they
// work without a display. Returns the exit status, or -1 to start the window.
int answerWithoutWindow(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mothquill-creator %s\n", MQ_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: mothquill-creator [--help] [--version]\n"
                        "Browse the sprites of a game dump, keep duplicate copies of a sprite in step\n"
                        "and pack them into atlases, in a window. The command-line tool mothquill does\n"
                        "the same jobs without one.\n"
                        "\n"
                        "  -h, --help     print this help and exit\n"
                        "      --version  print the version and exit\n");
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int rc = answerWithoutWindow(argc, argv); rc >= 0)
        return rc;
    // The command-line tool uses the same name, so both share one cache folder.
    QApplication::setApplicationName(QStringLiteral("mothquill-creator"));
    QApplication app(argc, argv);
    MainWindow w; // restores the saved state before it is first shown
    w.show();
    app.exec();
    return 0;
}
