// Help > User Guide and F1: the guide shown inside the program with its
// pictures, with no program registered for Markdown; which file it finds.
#include "tst_gui_support.h"

#include "helpwindow.h"

#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

using namespace guitest;

namespace {

// Every picture the document shows, as it is placed.
QList<QTextImageFormat> images(const QTextDocument &doc)
{
    QList<QTextImageFormat> out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment fragment = it.fragment(); fragment.charFormat().isImageFormat())
                out << fragment.charFormat().toImageFormat();
    return out;
}

// The picture as the browser draws it; a null one is drawn as a broken image.
QImage loadedImage(const QTextDocument &doc, const QString &name)
{
    const QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(name));
    if (v.canConvert<QImage>() && v.typeId() == QMetaType::QImage)
        return v.value<QImage>();
    if (v.typeId() == QMetaType::QPixmap)
        return v.value<QPixmap>().toImage();
    if (v.typeId() == QMetaType::QByteArray)
        return QImage::fromData(v.toByteArray());
    return QImage();
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

private slots:
    void init() { startTest(m_tmp); }
    void cleanup() { endTest(m_tmp); }

    // Both ways in show the guide from beside the resources in one help
    // window: its first heading, and its pictures really loaded. Nothing goes
    // to the desktop, so it works with no program for .md files.
    void opensGuide_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("F1") << true;
        QTest::newRow("Help > User Guide") << false;
    }
    void opensGuide()
    {
        QFETCH(bool, byKey);
        const QString guide = spriteHandler::resourcesDir() + "/guide.md";
        const QString text = QString::fromUtf8(testsupport::readBytes(guide));
        QVERIFY2(text.startsWith("# "), qPrintable(guide));
        const QString heading = text.section('\n', 0, 0).mid(2);

        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        for (int i = 0; i < 2; ++i) {
            if (byKey) {
                QTest::keyClick(&w, Qt::Key_F1);
            } else {
                QAction *a = actionNamed(w, "User Guide");
                QVERIFY(a);
                a->trigger();
            }
        }
        const auto windows = w.findChildren<HelpWindow *>();
        QCOMPARE(windows.size(), 1);
        HelpWindow *help = windows.first();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QVERIFY(script().opened.isEmpty());
        QVERIFY(script().warnings.isEmpty());

        const QTextDocument &doc = *help->browser()->document();
        QCOMPARE(doc.firstBlock().text(), heading);
        QVERIFY(doc.firstBlock().blockFormat().headingLevel() == 1);
        QCOMPARE(help->browser()->source(), QUrl::fromLocalFile(guide));
        const QList<QTextImageFormat> pictures = images(doc);
        QVERIFY(pictures.size() >= 5);
        for (const QTextImageFormat &picture : pictures) {
            const QString name = picture.name();
            const QImage image = loadedImage(doc, name);
            QVERIFY2(!image.isNull(), qPrintable(name + " is not loaded"));
            QVERIFY2(image.width() >= 300, qPrintable(name)); // a window's picture, not an icon
        }
        // Shown whole, or scaled to fit: no page needs scrolling sideways.
        QTRY_VERIFY(help->browser()->horizontalScrollBar()->maximum() == 0);
        delete help;
    }

    // With neither the guide nor the README beside the program, the box says
    // so and no help window opens. The program runs as a copy in a folder
    // whose resources hold no documentation.
    void missingGuide()
    {
        if (qEnvironmentVariableIsSet("MQ_HELP_WITHOUT_GUIDE")) {
            MainWindow w;
            QAction *a = actionNamed(w, "User Guide");
            QVERIFY(a);
            a->trigger();
            QCOMPARE(script().warnings.size(), 1);
            QCOMPARE(script().warnings[0].title, QStringLiteral("User Guide"));
            QCOMPARE(script().warnings[0].text,
                     QStringLiteral("User Guide:\nThe user guide (guide.md) was not found beside the program."));
            QVERIFY(!w.findChild<HelpWindow *>());
            QVERIFY(script().opened.isEmpty());
            return;
        }
#ifdef Q_OS_WIN
        QSKIP("a copy of the test program finds no Qt DLLs beside it");
#endif
        const QString bin = m_tmp->path() + "/bin";
        QVERIFY(QDir().mkpath(bin + "/resources"));
        const QString copy = bin + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        for (const char *name : {"checkicon.png", "xicon.png", "duplicatedata.json"})
            QVERIFY(QFile::copy(spriteHandler::resourcesDir() + "/" + name, bin + "/resources/" + name));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MQ_HELP_WITHOUT_GUIDE", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(copy, {"missingGuide"});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
        MQ_VERIFY_CONTAINS(QString::fromUtf8(out), "PASS   : TestHelp::missingGuide()");
    }

    // The guide wherever a build, a portable folder or an install puts it;
    // the README where the guide is missing; nothing when neither is there.
    void guidePath_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("found");
        QTest::newRow("beside the resources") << QStringList{"bin/resources/guide.md", "bin/resources/README.md"}
                                              << "bin/resources/guide.md";
        QTest::newRow("guide over an earlier README")
            << QStringList{"bin/resources/README.md", "share/doc/mothquill-creator/guide.md"}
            << "share/doc/mothquill-creator/guide.md";
        QTest::newRow("installed, beside the shared resources")
            << QStringList{"share/doc/mothquill-creator/guide.md", "share/doc/mothquill-creator/README.md"}
            << "share/doc/mothquill-creator/guide.md";
        QTest::newRow("README when the guide is missing")
            << QStringList{"share/doc/mothquill-creator/README.md"} << "share/doc/mothquill-creator/README.md";
        QTest::newRow("a folder named guide.md is no guide")
            << QStringList{"bin/resources/guide.md/", "bin/resources/README.md"} << "bin/resources/README.md";
        QTest::newRow("neither") << QStringList{} << QString();
        // clang-format on
    }
    void guidePath()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, found);
        const QString root = m_tmp->path();
        for (const QString &f : files) {
            if (f.endsWith('/'))
                QVERIFY(QDir().mkpath(root + '/' + f));
            else
                testsupport::writeText(root + '/' + f, "# Guide\n");
        }
        QDir().mkpath(root + "/bin/resources");
        QDir().mkpath(root + "/share/mothquill-creator");
        // A build or portable folder has resources/ beside the program; an
        // install has share/mothquill-creator/.
        const QString resources = files.isEmpty() || files.first().startsWith("bin/")
                                      ? root + "/bin/resources"
                                      : root + "/share/mothquill-creator";
        QCOMPARE(HelpWindow::guidePath(resources, root + "/bin"), found.isEmpty() ? QString() : root + '/' + found);
    }
};

MQ_GUI_TEST_MAIN(TestHelp)
#include "tst_gui_help.moc"
