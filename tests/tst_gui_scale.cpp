// Both previews at 200% display scale: what reaches the screen is the file
// scaled by the nearest-neighbour rule at the screen's own pixels, never
// smoothed; the status bar names the zoom and Fit picks a whole factor.
#include "tst_gui_support.h"
#include "wizarddialog.h"

#include <QImage>
#include <QStatusBar>

using namespace mq;

using namespace guitest;

namespace {

// A small sprite whose every pixel differs from its neighbours, so any
// smoothing or a pixel out of place shows.
QImage pattern()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    // clang-format off
    const QRgb colours[6] = {qRgb(255, 0, 0), qRgb(0, 255, 0),   qRgb(0, 0, 255),
                             qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};
    // clang-format on
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, colours[y * 3 + x]);
    return image;
}

// The nearest-neighbour rule: destination pixel x shows source column
// floor(x * source width / width), and likewise for rows.
QImage nearest(const QImage &source, const QSize &size)
{
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            out.setPixel(x, y,
                         source.pixel(int(qint64(x) * source.width() / size.width()),
                                      int(qint64(y) * source.height() / size.height())));
    return out;
}

// True when expected appears pixel for pixel somewhere in shown.
bool contains(const QImage &shownAny, const QImage &expectedAny)
{
    const QImage shown = shownAny.convertToFormat(QImage::Format_RGB32);
    const QImage expected = expectedAny.convertToFormat(QImage::Format_RGB32);
    if (expected.width() > shown.width() || expected.height() > shown.height())
        return false;
    const QRgb first = expected.pixel(0, 0);
    for (int oy = 0; oy + expected.height() <= shown.height(); ++oy) {
        for (int ox = 0; ox + expected.width() <= shown.width(); ++ox) {
            if (shown.pixel(ox, oy) != first)
                continue;
            bool same = true;
            for (int y = 0; same && y < expected.height(); ++y)
                for (int x = 0; same && x < expected.width(); ++x)
                    same = shown.pixel(ox + x, oy + y) == expected.pixel(x, y);
            if (same)
                return true;
        }
    }
    return false;
}

QString zoomText(const MainWindow &w)
{
    for (QLabel *label : w.statusbar->findChildren<QLabel *>())
        if (label->text().startsWith("Zoom: "))
            return label->text();
    return QString();
}

} // namespace

class TestGuiScale : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;

    MainWindow &w() { return *m_w; }
    QString file(const QString &relative) const { return m_tmp->path() + "/" + relative; }

    QAction *action(const QString &text) { return guitest::actionNamed(w(), text); }

private slots:
    void init()
    {
        startTest(m_tmp);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
        writeRoot(m_tmp->path(), "Hero", {row("Hero/Idle/1.png", "HeroAtlas"), row("Hero/Run/1.png", "HeroAtlas")});
        for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png"})
            QVERIFY(pattern().save(file(p)));
        testsupport::writeText(m_tmp->path() + "/duplicatedata.json",
                               "{\"123\": [\"Hero/Idle/1.png\", \"Hero/Run/1.png\"]}");
        spriteHandler::duplicatesTablePath = m_tmp->path() + "/duplicatedata.json";
        writeState(savestate::encode({native(m_tmp->path() + "/Hero")}, CategoryMap(), QString()));
        m_w = std::make_unique<MainWindow>();
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
        QCOMPARE(w().lastPreviewPath(), QStringLiteral("Hero/Idle/1.png"));
    }

    void cleanup()
    {
        WizardDialog::modalHook = nullptr;
        endTest(m_w, m_tmp);
    }

    // The main preview at 1x, after Zoom In and after Fit: each sprite pixel
    // a block of 2 x zoom device pixels, exactly the file's colour.
    void mainPreview_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::newRow("1x") << QString();
        QTest::newRow("Zoom In") << QStringLiteral("Zoom In");
        QTest::newRow("Fit") << QStringLiteral("Fit");
    }

    void mainPreview()
    {
        QFETCH(QString, pick);
        int zoom = 1;
        if (pick == "Zoom In") {
            zoom = 2;
        } else if (pick == "Fit") {
            const QSize box = w().spritePreview->contentsRect().size();
            zoom = std::min(box.width() / 3, box.height() / 2);
            QVERIFY2(zoom > 2, qPrintable(QString::number(zoom)));
        }
        if (!pick.isEmpty()) {
            QAction *a = action(pick);
            QVERIFY(a);
            a->trigger();
        }
        QCOMPARE(w().zoomFactor(), zoom);
        QCOMPARE(zoomText(w()), QStringLiteral("Zoom: %1%").arg(zoom * 100));
        const QImage shown = w().spritePreview->grab().toImage();
        QCOMPARE(shown.devicePixelRatio(), 2.0);
        const QImage expected = nearest(pattern(), pattern().size() * 2 * zoom);
        QVERIFY2(contains(shown, expected),
                 qPrintable(QStringLiteral("zoom %1, shown %2 x %3").arg(zoom).arg(shown.width()).arg(shown.height())));
    }

    // The manager's preview fills its label at the screen's pixels.
    void managerPreview()
    {
        bool opened = false;
        WizardDialog::modalHook = [&](WizardDialog &d) {
            opened = true;
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            d.duplicatesWidget->setCurrentRow(0);
            QVERIFY(d.listWidget->currentItem());
            d.updatePreview(d.listWidget->currentItem(), nullptr);
            const QImage shown = d.preview->grab().toImage();
            const QSize device = d.preview->size() * 2;
            const QImage expected = nearest(pattern(), pattern().size().scaled(device, Qt::KeepAspectRatio));
            QVERIFY2(contains(shown, expected), qPrintable(QStringLiteral("%1 x %2 in %3 x %4")
                                                               .arg(expected.width())
                                                               .arg(expected.height())
                                                               .arg(shown.width())
                                                               .arg(shown.height())));
        };
        w().pushButton_6->click();
        QVERIFY(opened);
    }
};

// As MQ_GUI_TEST_MAIN, at 200% display scale.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CACHE_HOME");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QTEST_SET_MAIN_SOURCE_PATH
    TestGuiScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_scale.moc"
