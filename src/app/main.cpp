#include "mainwindow.h"
#include "mqversion.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before the application exists, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("mothquill-creator %s\n", MQ_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    MainWindow w; // restores the saved state before it is first shown
    w.show();
    app.exec();
    return 0;
}
