#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow w; // restores the saved state before it is first shown
    w.show();
    app.exec();
    return 0;
}
