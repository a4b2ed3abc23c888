// The Info pane keeps its newest line in view on the real window, whoever
// appends it and wherever its scroll bars stand.
#include "tst_gui_support.h"

#include <QScrollBar>
#include <QTextBlock>

using namespace guitest;

namespace {

// True when the whole last line of the pane lies inside its viewport.
bool lastLineShown(const QPlainTextEdit *pane)
{
    const QTextCursor end(pane->document()->lastBlock());
    const QRect line = pane->cursorRect(end);
    return pane->viewport()->rect().contains(line) && line.left() >= 0;
}

} // namespace

class TestGuiInfoPane : public QObject {
    Q_OBJECT

private slots:
    void init() { freshStart(); }
    void cleanup() { freshStart(); }

    void newestLineShown_data()
    {
        QTest::addColumn<bool>("scrolledAway");
        QTest::newRow("left at the bottom") << false;
        QTest::newRow("scrolled up and across") << true;
    }
    void newestLineShown()
    {
        QFETCH(bool, scrolledAway);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPlainTextEdit *pane = w.infoBox;

        // Enough lines to scroll, then one far wider than the pane, as the
        // Duplicate Sprite Manager appends them.
        script().directories = QStringList(30, QString());
        for (int i = 0; i < 29; ++i)
            w.pushButton_9->click();
        pane->appendPlainText(QStringLiteral("A problem with a long path: ") + QString(400, QLatin1Char('x')));
        QTest::qWait(1);
        QVERIFY(pane->horizontalScrollBar()->isVisible());
        QVERIFY(pane->verticalScrollBar()->maximum() > 0);
        QVERIFY(lastLineShown(pane));

        if (scrolledAway) {
            pane->verticalScrollBar()->setValue(0);
            pane->horizontalScrollBar()->setValue(pane->horizontalScrollBar()->maximum());
            QVERIFY(!lastLineShown(pane));
        }
        w.pushButton_9->click(); // appends "Output folder selected."
        QCOMPARE(pane->document()->lastBlock().text(), QStringLiteral("Output folder selected."));
        QVERIFY(lastLineShown(pane)); // at once, before any event is handled
        QTest::qWait(1);
        QVERIFY(lastLineShown(pane)); // and once the pane has laid itself out
    }
};

MQ_GUI_TEST_MAIN(TestGuiInfoPane)
#include "tst_gui_infopane.moc"
