// The Duplicate Sprite Manager: opening it from both buttons, the group marks,
// Select Main Copy, Autoreplace All (the newest member found by its exact
// path), and the problems it reports in the main window's Info pane.
#include "tst_gui_support.h"
#include "backups.h"
#include "sampledump.h"
#include "textcontrast.h"
#include "wizarddialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>

using namespace mq;

using namespace guitest;

namespace {

const Colour kVanillaA{200, 40, 40, 255};
const Colour kVanillaB{40, 200, 40, 255};
const Colour kVanillaC{40, 40, 200, 255};
const Colour kEdit{250, 250, 10, 255};
const Colour kOtherEdit{10, 250, 250, 128};

QString keyOf(Colour c)
{
    return spriteHandler::fingerprintText(spriteHandler::fingerprint(testsupport::solid(4, 4, c)));
}

QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage();
}

// What the eye sees of a Dense4Pattern mark: half brush, half the list's base.
QColor seenBackground(const QListWidgetItem *item, const QListWidget *list)
{
    const QColor brush = item->background().color();
    const QColor base = list->palette().color(QPalette::Base);
    return textcontrast::mix(brush, base, 0.5);
}

QColor textColour(const QListWidgetItem *item, const QListWidget *list)
{
    return item->foreground().style() == Qt::NoBrush ? list->palette().color(QPalette::Text)
                                                     : item->foreground().color();
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 45));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(45, 45, 45));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return p;
}

struct Group {
    QString key;
    QStringList members;
};

QByteArray tableJson(const QList<Group> &groups)
{
    QByteArray json = "{";
    for (qsizetype g = 0; g < groups.size(); ++g) {
        json += (g ? ", \"" : "\"") + groups[g].key.toUtf8() + "\": [";
        for (qsizetype m = 0; m < groups[g].members.size(); ++m)
            json += (m ? ", \"" : "\"") + groups[g].members[m].toUtf8() + "\"";
        json += "]";
    }
    return json + "}";
}

} // namespace

namespace {

// Calls back for every QProgressDialog that is shown.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void(QProgressDialog *)> onShow) : m_onShow(std::move(onShow))
    {
        qApp->installEventFilter(this);
    }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            if (auto *p = qobject_cast<QProgressDialog *>(o))
                m_onShow(p);
        return false;
    }

private:
    std::function<void(QProgressDialog *)> m_onShow;
};

} // namespace

class TestWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;
    QDateTime m_epoch;

    MainWindow &w() { return *m_w; }
    QString base() const { return m_tmp->path(); }
    QString file(const QString &relative) const { return base() + "/" + relative; }

    // One root whose every sprite fills its own 4 x 4 file.
    void writeRootMeta(const QString &root, const QStringList &paths)
    {
        QList<testsupport::Row> rows;
        for (const QString &p : paths)
            rows << row(p, root + "Atlas");
        testsupport::writeSpriteInfo(base() + "/" + root, rows);
    }

    void paint(const QString &relative, Colour c)
    {
        testsupport::writeImage(file(relative), testsupport::solid(4, 4, c));
    }

    // Modification times in seconds after a fixed moment in the past, so the
    // newest member is the test's choice and not the order of writing.
    void touch(const QString &relative, int seconds)
    {
        QFile f(file(relative));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(m_epoch.addSecs(seconds), QFileDevice::FileModificationTime));
    }

    void writeTable(const QList<Group> &groups)
    {
        const QString path = base() + "/duplicatedata.json";
        testsupport::writeText(path, tableJson(groups));
        spriteHandler::duplicatesTablePath = path;
    }

    void openWindow(const QStringList &roots)
    {
        QStringList folders;
        for (const QString &r : roots)
            folders << native(base() + "/" + r);
        writeState(savestate::encode(folders, CategoryMap(), QString()));
        m_w = std::make_unique<MainWindow>();
        QVERIFY(script().warnings.isEmpty());
    }

    // Presses a main window button; drive runs on the dialog in place of
    // exec(). False when no dialog was opened.
    bool openDialog(QPushButton *button, const std::function<void(WizardDialog &)> &drive)
    {
        bool opened = false;
        WizardDialog::modalHook = [&](WizardDialog &d) {
            opened = true;
            drive(d);
        };
        button->click();
        WizardDialog::modalHook = nullptr;
        return opened;
    }

    static QString resultLine(WizardDialog &d)
    {
        const auto *label = d.findChild<QLabel *>("resultLine");
        return label ? label->text() : QStringLiteral("(no result line)");
    }

    static QStringList shownGroups(WizardDialog &d)
    {
        QStringList out;
        for (int i = 0; i < d.duplicatesWidget->count(); ++i)
            if (!d.duplicatesWidget->item(i)->isHidden())
                out << d.duplicatesWidget->item(i)->text();
        return out;
    }

    bool showsColour(const QString &relative, Colour c)
    {
        return testsupport::readImage(file(relative)).data == testsupport::solid(4, 4, c).data;
    }

    bool isComplete(const QListWidgetItem *item, bool complete)
    {
        const QBrush brush = item->background();
        const QString icon = spriteHandler::resourcesDir() + (complete ? "/checkicon.png" : "/xicon.png");
        return brush.style() == Qt::Dense4Pattern && brush.color() == QColor(complete ? Qt::green : Qt::red)
               && !item->icon().isNull() && iconImage(item->icon()) == iconImage(QIcon(icon));
    }

    QListWidgetItem *groupItem(WizardDialog &d, const QString &key)
    {
        const QList<QListWidgetItem *> found = d.duplicatesWidget->findItems(key, Qt::MatchExactly);
        return found.size() == 1 ? found.first() : nullptr;
    }

    // Object names, texts and settings of the form, as shown by exec().
    void checkForm(WizardDialog &d)
    {
        QCOMPARE(d.objectName(), QStringLiteral("Dialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Duplicate Sprite Manager"));
        QVERIFY(d.parentWidget() == nullptr);
        QVERIFY(!d.windowIcon().isNull());
        QVERIFY(d.isModal());
        QVERIFY(d.layout() == d.horizontalLayout_2);
        for (QLabel *heading : {d.label, d.label_2}) {
            QVERIFY(Qt::mightBeRichText(heading->text()));
            MQ_VERIFY_CONTAINS(heading->text(),
                               "<p align=\"center\"><span style=\" font-size:12pt; font-weight:600;\">");
        }
        MQ_VERIFY_CONTAINS(d.label->text(), ">Duplicate Groups<");
        MQ_VERIFY_CONTAINS(d.label_2->text(), ">Frames<");
        QCOMPARE(d.duplicatesWidget->minimumWidth(), 151);
        QCOMPARE(d.listWidget->minimumWidth(), 151);
        QCOMPARE(d.preview->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(d.preview->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(d.preview->text(), QString());
        QCOMPARE(d.pushButton->text(), QStringLiteral("Select Main Copy"));
        QCOMPARE(d.pushButton_2->text(), QStringLiteral("Autoreplace All"));
        QCOMPARE(d.pushButton_3->text(), QStringLiteral("Finish"));

        QCOMPARE(d.duplicatesWidget->count(), 0);
        QCOMPARE(d.listWidget->count(), 0);
    }

    // Hero: group A (three frames), group B (two), group C (only in Walk).
    void writeHero()
    {
        const QStringList paths{"Hero/Idle/1.png", "Hero/Idle/2.png", "Hero/Run/1.png", "Hero/Run/2.png",
                                "Hero/Jump/1.png", "Hero/Walk/1.png", "Hero/Walk/2.png"};
        writeRootMeta("Hero", paths);
        for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png"})
            paint(p, kVanillaA);
        for (const char *p : {"Hero/Idle/2.png", "Hero/Run/2.png"})
            paint(p, kVanillaB);
        for (const char *p : {"Hero/Walk/1.png", "Hero/Walk/2.png"})
            paint(p, kVanillaC);
        for (const QString &p : paths)
            touch(p, 0);
        writeTable({{keyOf(kVanillaA), {"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png"}},
                    {keyOf(kVanillaB), {"Hero/Idle/2.png", "Hero/Run/2.png"}},
                    {keyOf(kVanillaC), {"Hero/Walk/1.png", "Hero/Walk/2.png"}}});
    }

private slots:
    void init()
    {
        startTest(m_tmp, QStringLiteral("QPixmap"));
        m_epoch = QDateTime::currentDateTimeUtc().addDays(-1);
    }

    void cleanup()
    {
        WizardDialog::modalHook = nullptr;
        WizardDialog::progressDelayMs = 500;
        spriteHandler::fingerprintThreads = 0;
        endTest(m_w, m_tmp);
    }

    // The form, opened for real with exec() and closed with Finish; with no
    // group among the loaded sprites both lists stay empty and Autoreplace
    // All only logs its line.
    void formAndNoGroups()
    {
        writeRootMeta("Hero", {"Hero/Idle/1.png", "Hero/Idle/2.png"});
        paint("Hero/Idle/1.png", kVanillaA);
        paint("Hero/Idle/2.png", kEdit);
        // One loaded member only, and a group of sprites nobody loaded.
        writeTable({{keyOf(kVanillaA), {"Hero/Idle/1.png", "Other/Idle/1.png"}},
                    {keyOf(kVanillaB), {"Other/Run/1.png", "Other/Run/2.png"}}});
        openWindow({"Hero"});
        const QByteArray before1 = testsupport::readBytes(file("Hero/Idle/1.png"));
        const QByteArray before2 = testsupport::readBytes(file("Hero/Idle/2.png"));
        const int linesBefore = int(infoLines(w()).size());

        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto *d = qobject_cast<WizardDialog *>(QApplication::activeModalWidget());
            if (!d) {
                // Close whatever opened so the test cannot hang.
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *any = qobject_cast<WizardDialog *>(top))
                        any->reject();
                return;
            }
            seen = true;
            checkForm(*d);
            d->pushButton->click(); // no frame: nothing happens
            d->pushButton_2->click();
            d->pushButton_3->click();
        });
        w().pushButton_6->click();
        QVERIFY(seen);
        QCOMPARE(infoLines(w()).mid(linesBefore),
                 (QStringList{"Loading all duplicates...", "(This might take a while)",
                              "Duplicates table: " + native(base() + "/duplicatedata.json") + " (2 groups).",
                              "The duplicates table has no groups for these sprites: see README, Duplicate groups.",
                              "All changed sprites have been copied to their duplicates."}));
        QCOMPARE(testsupport::readBytes(file("Hero/Idle/1.png")), before1);
        QCOMPARE(testsupport::readBytes(file("Hero/Idle/2.png")), before2);
    }

    // Each group says its state in a tooltip; an untouched one is muted,
    // and every mark's text reads well in a light and a dark palette.
    void groupStates_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("group"); // 0 = A, 1 = B, 2 = C of the hero
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("muted");
        for (bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("in step, %s", theme)
                << dark << 0 << "in step: 3 of 3 copies repainted (Hero/Idle/1.png, ...)" << true << false;
            QTest::addRow("out of step, %s", theme)
                << dark << 1 << "out of step: 1 of 2 copies repainted (Hero/Run/2.png, ...)" << false << false;
            QTest::addRow("untouched, %s", theme)
                << dark << 2 << "untouched: 0 of 2 copies repainted (Hero/Walk/1.png, ...)" << false << true;
        }
    }
    void groupStates()
    {
        QFETCH(bool, dark);
        QFETCH(int, group);
        QFETCH(QString, toolTip);
        QFETCH(bool, complete);
        QFETCH(bool, muted);
        const QPalette before = QApplication::palette();
        if (dark)
            QApplication::setPalette(darkPalette());
        auto restore = qScopeGuard([&] { QApplication::setPalette(before); });

        writeHero();
        for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png", "Hero/Run/2.png"})
            paint(p, kEdit);
        openWindow({"Hero"});
        const bool opened = openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QListWidgetItem *item = d.duplicatesWidget->item(group);
            QVERIFY(item);
            QCOMPARE(item->text(), (QStringList{keyOf(kVanillaA), keyOf(kVanillaB), keyOf(kVanillaC)}[group]));
            QVERIFY(isComplete(item, complete));
            QCOMPARE(item->toolTip(), toolTip);
            const QColor background = seenBackground(item, d.duplicatesWidget);
            const QColor text = textColour(item, d.duplicatesWidget);
            const double best = std::max(textcontrast::ratio(Qt::black, background),
                                         textcontrast::ratio(Qt::white, background));
            if (muted) {
                // Plainly fainter than the best text, yet still legible.
                QVERIFY2(textcontrast::ratio(text, background) < best * 0.75, qPrintable(text.name()));
                QVERIFY2(textcontrast::ratio(text, background) >= 3.0, qPrintable(text.name()));
            } else {
                QVERIFY2(textcontrast::ratio(text, background) >= 4.5,
                         qPrintable(text.name() + " on " + background.name()));
            }
        });
        QVERIFY(opened);
    }

    void initialSize()
    {
        WizardDialog d{QString()};
        QCOMPARE(d.size(), QSize(1058, 609));
    }

    // One member of group A edited and newest: it is listed first, and
    // Autoreplace All copies it over the group, which turns green. In group
    // B the newest member is vanilla, so B is left as it is.
    void autoreplaceAll()
    {
        writeHero();
        paint("Hero/Run/1.png", kEdit);
        touch("Hero/Run/1.png", 100);
        paint("Hero/Run/2.png", kOtherEdit);
        touch("Hero/Run/2.png", 50);
        touch("Hero/Idle/2.png", 80); // vanilla, and the newest of B
        openWindow({"Hero"});
        const QByteArray idle2 = testsupport::readBytes(file("Hero/Idle/2.png"));
        const QByteArray run2 = testsupport::readBytes(file("Hero/Run/2.png"));

        const bool opened = openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QCOMPARE(texts(d.duplicatesWidget), (QStringList{keyOf(kVanillaA), keyOf(kVanillaB), keyOf(kVanillaC)}));
            QCOMPARE(d.duplicatesWidget->currentItem(), nullptr);
            QCOMPARE(d.listWidget->count(), 0);
            for (int i = 0; i < d.duplicatesWidget->count(); ++i)
                QVERIFY(isComplete(d.duplicatesWidget->item(i), false));

            d.duplicatesWidget->setCurrentRow(0);
            QCOMPARE(texts(d.listWidget), (QStringList{"Hero/Run/1.png", "Hero/Idle/1.png", "Hero/Jump/1.png"}));
            QCOMPARE(d.listWidget->currentRow(), 0);
            QVERIFY(!d.preview->pixmap().isNull());
            QCOMPARE(d.preview->alignment(), Qt::AlignCenter);
            QVERIFY(!d.preview->hasScaledContents());

            d.pushButton_2->click();
            for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png"})
                QVERIFY2(showsColour(p, kEdit), qPrintable(p));
            QVERIFY(isComplete(groupItem(d, keyOf(kVanillaA)), true));
            QVERIFY(isComplete(groupItem(d, keyOf(kVanillaB)), false));
            QVERIFY(isComplete(groupItem(d, keyOf(kVanillaC)), false));
        });
        QVERIFY(opened);
        QCOMPARE(testsupport::readBytes(file("Hero/Idle/2.png")), idle2);
        QCOMPARE(testsupport::readBytes(file("Hero/Run/2.png")), run2);
        const QStringList lines = infoLines(w());
        QCOMPARE(lines[lines.size() - 2], QStringLiteral("All changed sprites have been copied to their duplicates."));
        QVERIFY2(lines.last().startsWith("2 files rewritten; their previous versions are in"),
                 qPrintable(lines.last()));

        // Again: group A is in step, nothing is written or backed up.
        const QStringList backupsBefore = QDir(backups::folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QByteArray idle1 = testsupport::readBytes(file("Hero/Idle/1.png"));
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) {
            d.pushButton_2->click();
            QCOMPARE(resultLine(d), QStringLiteral("All changed sprites have been copied to their duplicates.\n"
                                                   "0 groups copied, 1 group already in step."));
        }));
        QCOMPARE(infoLines(w()).mid(infoLines(w()).size() - 2),
                 (QStringList{"All changed sprites have been copied to their duplicates.",
                              "0 groups copied, 1 group already in step."}));
        QCOMPARE(testsupport::readBytes(file("Hero/Idle/1.png")), idle1);
        QCOMPARE(QDir(backups::folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), backupsBefore);
    }

    // A vanilla frame chosen as the main copy puts the vanilla image back
    // over the edited member; every member is vanilla, so the group stays
    // red. Then the edited frame of another group is copied: green.
    void selectMainCopy()
    {
        writeHero();
        paint("Hero/Jump/1.png", kEdit);
        paint("Hero/Run/2.png", kEdit);
        openWindow({"Hero"});

        const bool opened = openDialog(w().pushButton_6, [&](WizardDialog &d) {
            d.duplicatesWidget->setCurrentRow(0);
            QCOMPARE(texts(d.listWidget), (QStringList{"Hero/Jump/1.png", "Hero/Idle/1.png", "Hero/Run/1.png"}));
            d.listWidget->setCurrentRow(1);
            d.pushButton->click();
            for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png", "Hero/Jump/1.png"})
                QVERIFY2(showsColour(p, kVanillaA), qPrintable(p));
            QVERIFY(isComplete(d.duplicatesWidget->item(0), false));
            // The frame list keeps its order until the group is picked again.
            QCOMPARE(texts(d.listWidget), (QStringList{"Hero/Jump/1.png", "Hero/Idle/1.png", "Hero/Run/1.png"}));
            QCOMPARE(infoLines(w()).mid(infoLines(w()).size() - 2).first(),
                     QStringLiteral("Duplicates replaced with selected sprite."));

            // The same frame again: nothing left to write, and only that is
            // said, in the Info pane and in the dialog.
            const int before = int(infoLines(w()).size());
            d.pushButton->click();
            QCOMPARE(infoLines(w()).mid(before),
                     QStringList{"Every copy already shows the selected sprite; no file was rewritten."});
            QCOMPARE(resultLine(d), infoLines(w()).mid(before).join('\n'));

            d.duplicatesWidget->setCurrentRow(1);
            QCOMPARE(texts(d.listWidget), (QStringList{"Hero/Run/2.png", "Hero/Idle/2.png"}));
            const int copied = int(infoLines(w()).size());
            d.pushButton->click();
            QCOMPARE(infoLines(w()).value(copied), QStringLiteral("Duplicates replaced with selected sprite."));
            MQ_VERIFY_CONTAINS(infoLines(w()).value(copied + 1), "1 file rewritten; ");
            QCOMPARE(resultLine(d), infoLines(w()).mid(copied).join('\n'));
            QVERIFY(showsColour("Hero/Idle/2.png", kEdit));
            QVERIFY(isComplete(d.duplicatesWidget->item(1), true));
            QVERIFY(isComplete(d.duplicatesWidget->item(0), false));
            const QByteArray idle2 = testsupport::readBytes(file("Hero/Idle/2.png"));
            const int again = int(infoLines(w()).size());
            d.pushButton->click();
            QCOMPARE(infoLines(w()).mid(again),
                     QStringList{
                         "The group is already in step: every copy shows the selected sprite; no file was rewritten."});
            QCOMPARE(testsupport::readBytes(file("Hero/Idle/2.png")), idle2);
        });
        QVERIFY(opened);
    }

    // While the manager is open it follows the files: a copy repainted by
    // an editor (written in place, or saved by rename) turns its group's
    // mark, colour and tooltip with no click.
    void followsTheFiles_data()
    {
        QTest::addColumn<bool>("byRename");
        QTest::newRow("in place") << false;
        QTest::newRow("by rename") << true;
    }

    void followsTheFiles()
    {
        QFETCH(bool, byRename);
        writeHero();
        paint("Hero/Run/2.png", kEdit);
        openWindow({"Hero"});
        const bool opened = openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QListWidgetItem *b = groupItem(d, keyOf(kVanillaB));
            QVERIFY(b);
            QVERIFY(isComplete(b, false));
            const QString before = b->toolTip();
            MQ_VERIFY_CONTAINS(before, "out of step");

            if (byRename) {
                const QString saved = file("Hero/Idle/2.png.saving");
                testsupport::writeImage(saved, testsupport::solid(4, 4, kEdit));
                QVERIFY(QFile::remove(file("Hero/Idle/2.png")));
                QVERIFY(QFile::rename(saved, file("Hero/Idle/2.png")));
            } else {
                paint("Hero/Idle/2.png", kEdit);
            }
            QTRY_VERIFY_WITH_TIMEOUT(isComplete(b, true), 1000);
            MQ_VERIFY_CONTAINS(b->toolTip(), "in step");
            QVERIFY(b->toolTip() != before);

            // And back: the next save is seen as well.
            paint("Hero/Idle/2.png", kOtherEdit);
            QTRY_VERIFY_WITH_TIMEOUT(isComplete(b, false), 1000);
        });
        QVERIFY(opened);
    }

    // The filter box matches a group's key or any copy's path; the work
    // check shows only the groups still to do, out of step before untouched,
    // and the two combine.
    void filterAndWork()
    {
        writeHero();
        paint("Hero/Run/2.png", kEdit); // B out of step
        for (const char *p : {"Hero/Walk/1.png", "Hero/Walk/2.png"})
            paint(p, kEdit); // C in step; A untouched
        openWindow({"Hero"});
        const QString a = keyOf(kVanillaA), b = keyOf(kVanillaB), c = keyOf(kVanillaC);
        const bool opened = openDialog(w().pushButton_6, [&](WizardDialog &d) {
            auto *filter = d.findChild<QLineEdit *>("groupFilter");
            auto *work = d.findChild<QCheckBox *>("workOnly");
            QVERIFY(filter && work);
            QCOMPARE(work->text(), QStringLiteral("Show only groups with work"));
            QCOMPARE(shownGroups(d), (QStringList{a, b, c}));

            filter->setText("walk/2");
            QCOMPARE(shownGroups(d), QStringList{c});
            filter->setText("JUMP");
            QCOMPARE(shownGroups(d), QStringList{a});
            filter->setText(b.left(b.size() - 1));
            MQ_VERIFY_CONTAINS(shownGroups(d).join(' '), b);
            filter->setText("no such sprite");
            QCOMPARE(shownGroups(d), QStringList{});
            filter->clear();

            work->setChecked(true);
            QCOMPARE(shownGroups(d), (QStringList{b, a}));
            filter->setText("Idle");
            QCOMPARE(shownGroups(d), (QStringList{b, a}));
            filter->setText("Run/2");
            QCOMPARE(shownGroups(d), QStringList{b});
            filter->clear();

            // Copying B's edit over it leaves only A to do.
            d.duplicatesWidget->setCurrentItem(groupItem(d, b));
            QCOMPARE(d.listWidget->currentItem()->text(), QStringLiteral("Hero/Run/2.png"));
            d.pushButton->click();
            QCOMPARE(shownGroups(d), QStringList{a});

            work->setChecked(false);
            QCOMPARE(texts(d.duplicatesWidget), (QStringList{a, b, c}));
            QCOMPARE(shownGroups(d), (QStringList{a, b, c}));
        });
        QVERIFY(opened);
    }

    // The manager's frame list opens a copy's file like the main window's.
    void frameFileActions()
    {
        writeHero();
        openWindow({"Hero"});
        QVERIFY(openDialog(w().pushButton_6, [](WizardDialog &d) {
            d.duplicatesWidget->setCurrentRow(0);
            QListWidget *frames = d.listWidget;
            QVERIFY(frames->count() > 0);
            const QString file = spriteHandler::fullPath(frames->item(0)->text());
            script().menuPicks = {"Open in Image Editor"};
            emit frames->customContextMenuRequested(frames->visualItemRect(frames->item(0)).center());
            emit frames->itemDoubleClicked(frames->item(0));
            QCOMPARE(script().opened, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(file)}));
        }));
    }

    // A filter that leaves no group with two loaded copies is named as the
    // cause; the table is only blamed when it has nothing for the sprites.
    void filterHidingEveryGroupIsNamed()
    {
        writeHero();
        openWindow({"Hero"});
        w().animationFilter->setText("Jump");
        const int linesBefore = int(infoLines(w()).size());
        QVERIFY(openDialog(w().pushButton_6, [](WizardDialog &d) { QCOMPARE(d.duplicatesWidget->count(), 0); }));
        const QStringList lines = infoLines(w()).mid(linesBefore);
        QVERIFY2(lines.contains(QStringLiteral("No duplicate group has two copies among the sprites the filter "
                                               "\"Jump\" shows: clear the filter to see every group.")),
                 qPrintable(lines.join('\n')));
        MQ_VERIFY_NOT_CONTAINS(lines.join('\n'), QStringLiteral("The duplicates table has no groups"));
    }

    // Only with an animation selected; the filter is cleared first, so the
    // groups are found among every loaded sprite.
    void animationDuplicates()
    {
        writeHero();
        openWindow({"Hero"});

        w().animationFilter->setText("zzz");
        QCOMPARE(w().listWidget_3->count(), 0);
        const QStringList linesBefore = infoLines(w());
        QVERIFY(!openDialog(w().pushButton_5, [](WizardDialog &) {}));
        QCOMPARE(infoLines(w()), linesBefore);

        w().animationFilter->setText("idle");
        QCOMPARE(texts(w().listWidget_3), QStringList{"Idle"});
        const bool opened = openDialog(w().pushButton_5, [&](WizardDialog &d) {
            QCOMPARE(w().animationFilter->text(), QString());
            QCOMPARE(spriteHandler::rowCount(), 7);
            // Group C lies wholly in Walk.
            QCOMPARE(texts(d.duplicatesWidget), (QStringList{keyOf(kVanillaA), keyOf(kVanillaB)}));
        });
        QVERIFY(opened);
        QCOMPARE(infoLines(w()).mid(linesBefore.size()),
                 (QStringList{"Loading animation duplicates...",
                              "Duplicates table: " + native(base() + "/duplicatedata.json") + " (3 groups)."}));
        QCOMPARE(texts(w().listWidget_3), (QStringList{"Idle", "Run", "Jump", "Walk"}));

        // An empty box is rebuilt too, and the name is matched as text.
        w().listWidget_3->setCurrentRow(3);
        QVERIFY(openDialog(w().pushButton_5, [&](WizardDialog &d) {
            QCOMPARE(texts(d.duplicatesWidget), QStringList{keyOf(kVanillaC)});
        }));
    }

    // "Knight/Idle/1.png" is part of "SuperKnight/Idle/1.png". The newest
    // member of the SuperKnight group is its edited Idle frame; a Knight
    // frame that merely ends the same way must not stand in for it, nor be
    // copied over its own group (whose newest member is vanilla).
    void newestFoundByExactPath()
    {
        writeRootMeta("Knight", {"Knight/Idle/1.png", "Knight/Run/1.png"});
        writeRootMeta("SuperKnight", {"SuperKnight/Idle/1.png", "SuperKnight/Run/1.png"});
        paint("Knight/Idle/1.png", kOtherEdit);
        paint("Knight/Run/1.png", kVanillaA);
        paint("SuperKnight/Idle/1.png", kEdit);
        paint("SuperKnight/Run/1.png", kVanillaB);
        touch("Knight/Idle/1.png", 10);
        touch("Knight/Run/1.png", 20);
        touch("SuperKnight/Idle/1.png", 30);
        touch("SuperKnight/Run/1.png", 0);
        writeTable({{keyOf(kVanillaA), {"Knight/Idle/1.png", "Knight/Run/1.png"}},
                    {keyOf(kVanillaB), {"SuperKnight/Run/1.png", "SuperKnight/Idle/1.png"}}});
        openWindow({"Knight", "SuperKnight"});
        QCOMPARE(spriteHandler::spritePath.first(), QStringLiteral("Knight/Idle/1.png"));
        const QByteArray knightIdle = testsupport::readBytes(file("Knight/Idle/1.png"));
        const QByteArray knightRun = testsupport::readBytes(file("Knight/Run/1.png"));

        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QCOMPARE(d.duplicatesWidget->count(), 2);
            d.pushButton_2->click();
            QVERIFY(isComplete(groupItem(d, keyOf(kVanillaB)), true));
            QVERIFY(isComplete(groupItem(d, keyOf(kVanillaA)), false));
        }));
        QCOMPARE(testsupport::readBytes(file("Knight/Idle/1.png")), knightIdle);
        QCOMPARE(testsupport::readBytes(file("Knight/Run/1.png")), knightRun);
        QVERIFY(showsColour("SuperKnight/Run/1.png", kEdit));
    }

    // A member that cannot be read (a folder stands where its file should
    // be) is named in the Info pane after either copy, one line each.
    void copyProblemsReachInfo_data()
    {
        QTest::addColumn<bool>("autoreplace");
        QTest::newRow("Select Main Copy") << false;
        QTest::newRow("Autoreplace All") << true;
    }

    void copyProblemsReachInfo()
    {
        QFETCH(bool, autoreplace);
        writeHero();
        paint("Hero/Run/1.png", kEdit);
        // Newer than the folder made below, which is dated now.
        touch("Hero/Run/1.png", 3 * 24 * 3600);
        QVERIFY(QFile::remove(file("Hero/Jump/1.png")));
        QVERIFY(QDir().mkpath(file("Hero/Jump/1.png")));
        openWindow({"Hero"});

        QStringList added;
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) {
            d.duplicatesWidget->setCurrentRow(0);
            QCOMPARE(d.listWidget->currentItem()->text(), QStringLiteral("Hero/Run/1.png"));
            const int before = int(infoLines(w()).size());
            (autoreplace ? d.pushButton_2 : d.pushButton)->click();
            added = infoLines(w()).mid(before);
        }));
        QCOMPARE(added.size(), 3);
        QVERIFY2(added[1].startsWith("1 file rewritten; "), qPrintable(added[1]));
        QCOMPARE(added.first(), autoreplace
                                    ? QStringLiteral("All changed sprites have been copied to their duplicates.")
                                    : QStringLiteral("Duplicates replaced with selected sprite."));
        QVERIFY2(added.last().startsWith(spriteHandler::fullPath("Hero/Jump/1.png") + ": cannot be read"),
                 qPrintable(added.last()));
        QVERIFY(showsColour("Hero/Idle/1.png", kEdit));
    }

    // Opening the manager says in the Info pane which copies were left out
    // of a group for their region's shape, and which group's copies show
    // the same pixels in different layouts; such a group is marked in step.
    void shapesAndLayoutsReachInfo()
    {
        writeHero();
        for (const char *p : {"Hero/Idle/1.png", "Hero/Run/1.png"})
            paint(p, kEdit);
        testsupport::writeImage(file("Hero/Jump/1.png"), testsupport::solid(4, 4, {250, 250, 10})); // RGB
        // Group C's second frame takes a 2 x 8 region of its file.
        QList<testsupport::Row> rows;
        for (const char *p : {"Hero/Idle/1.png", "Hero/Idle/2.png", "Hero/Run/1.png", "Hero/Run/2.png",
                              "Hero/Jump/1.png", "Hero/Walk/1.png", "Hero/Walk/2.png"})
            rows << row(p, "HeroAtlas");
        rows.last().w = 2;
        rows.last().h = 8;
        testsupport::writeSpriteInfo(base() + "/Hero", rows);
        openWindow({"Hero"});
        const int before = int(infoLines(w()).size());
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QCOMPARE(d.duplicatesWidget->count(), 2);
            QListWidgetItem *a = d.duplicatesWidget->item(0);
            QVERIFY(isComplete(a, true));
            QCOMPARE(a->toolTip(), QStringLiteral("in step: 3 of 3 copies repainted (Hero/Idle/1.png, ...); the "
                                                  "same pixels in different layouts"));
        }));
        const QStringList added = infoLines(w()).mid(before);
        QCOMPARE(added
                     .filter("Hero/Walk/2.png: left out of duplicate group " + keyOf(kVanillaC)
                             + ", its region is 2 x 8 pixels and the group's 4 x 4; keep it in step by hand")
                     .size(),
                 1);
        QCOMPARE(added
                     .filter(keyOf(kVanillaA)
                             + ": the copies show the same pixels but are stored in different "
                               "layouts (8-bit RGBA: Hero/Idle/1.png, Hero/Run/1.png; 8-bit RGB: "
                               "Hero/Jump/1.png)")
                     .size(),
                 1);
    }

    // Without a table named, the user's own table is read when it exists,
    // else the one beside the program; the Info pane names the one read.
    void usersOwnTable()
    {
        writeHero();
        const QByteArray table = testsupport::readBytes(base() + "/duplicatedata.json");
        spriteHandler::duplicatesTablePath.clear();
        openWindow({"Hero"});
        const QString bundled = spriteHandler::resourcesDir() + "/duplicatedata.json";
        QVERIFY(QFile::exists(bundled));
        QVERIFY(!QFile::exists(spriteHandler::userDuplicatesTablePath()));

        int before = int(infoLines(w()).size());
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) { QCOMPARE(d.duplicatesWidget->count(), 0); }));
        QCOMPARE(infoLines(w()).mid(before + 2, 2),
                 (QStringList{"Duplicates table: " + native(bundled) + " (0 groups).",
                              "The duplicates table has no groups for these sprites: see README, Duplicate groups."}));

        testsupport::writeText(spriteHandler::userDuplicatesTablePath(), table);
        before = int(infoLines(w()).size());
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) { QCOMPARE(d.duplicatesWidget->count(), 3); }));
        const QStringList added = infoLines(w()).mid(before);
        QCOMPARE(added.size(), 3);
        QCOMPARE(added[2], "Duplicates table: " + native(spriteHandler::userDuplicatesTablePath()) + " (3 groups).");
    }

    void missingTable()
    {
        writeHero();
        spriteHandler::duplicatesTablePath = base() + "/nowhere/duplicatedata.json";
        openWindow({"Hero"});
        const int before = int(infoLines(w()).size());
        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) { QCOMPARE(d.duplicatesWidget->count(), 0); }));
        const QStringList added = infoLines(w()).mid(before);
        QCOMPARE(added.size(), 4);
        QCOMPARE(added[2], QStringLiteral("The duplicates table could not be read, so no duplicate groups are shown."));
        MQ_VERIFY_CONTAINS(added[3], spriteHandler::duplicatesTablePath);
        MQ_VERIFY_CONTAINS(added[3], "does not exist");
    }

    // The small sample dump with the table built from it: every group starts
    // red (all vanilla); one edited member spreads over its group only. The
    // same with the progress dialogs shown at once and fingerprints read on
    // several threads, and with them hidden on one thread.
    void sampleDump_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread, progress hidden") << 60000 << 1;
        QTest::newRow("three threads, progress shown") << 0 << 3;
    }
    void sampleDump()
    {
        QFETCH(int, delayMs);
        QFETCH(int, threads);
        WizardDialog::progressDelayMs = delayMs;
        spriteHandler::fingerprintThreads = threads;
        // Progress dialogs that appeared, by label, each checked when it shows.
        QStringList shown;
        ShowWatcher watcher([&](QProgressDialog *p) {
            shown << p->labelText();
            QVERIFY(p->isModal());
            QCOMPARE(p->minimum(), 0);
        });
        SampleDumpStats stats;
        QString error;
        const QString dump = base() + "/dump";
        QVERIFY2(writeSampleDump(dump, 1, DumpSize::Small, &stats, &error), qPrintable(error));
        QStringList roots;
        for (const QString &r : std::as_const(stats.roots))
            roots << native(dump + "/" + r);
        writeState(savestate::encode(roots, CategoryMap(), QString()));
        m_w = std::make_unique<MainWindow>();
        const QByteArray table = spriteHandler::buildDuplicatesTable();
        QVERIFY(spriteHandler::duplicatesProblems.isEmpty());
        testsupport::writeText(dump + "/duplicatedata.json", table);
        spriteHandler::duplicatesTablePath = dump + "/duplicatedata.json";

        spriteHandler::loadDuplicates(QString());
        const QStringList keys = spriteHandler::duplicatesHashList;
        QVERIFY(keys.size() >= 2);
        const QStringList group = spriteHandler::duplicatesList.first();
        const QString edited = group.last();

        // Every file of the dump, to show that nothing outside the group moves.
        QHash<QString, QByteArray> before;
        for (const QString &p : std::as_const(spriteHandler::spritePath))
            before.insert(p, testsupport::readBytes(spriteHandler::fullPath(p)));

        mq::Image img = testsupport::readImage(spriteHandler::fullPath(edited));
        for (std::uint8_t &v : img.data)
            v = std::uint8_t(255 - v);
        testsupport::writeImage(spriteHandler::fullPath(edited), img);
        {
            QFile f(spriteHandler::fullPath(edited));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(3600), QFileDevice::FileModificationTime));
        }

        QVERIFY(openDialog(w().pushButton_6, [&](WizardDialog &d) {
            QCOMPARE(texts(d.duplicatesWidget), keys);
            for (int i = 0; i < d.duplicatesWidget->count(); ++i)
                QVERIFY(isComplete(d.duplicatesWidget->item(i), false));
            QCOMPARE(shown, delayMs ? QStringList() : QStringList{"Checking duplicate groups..."});
            d.duplicatesWidget->setCurrentRow(0);
            QCOMPARE(d.listWidget->item(0)->text(), edited);
            d.pushButton_2->click();
            QCOMPARE(shown, delayMs ? QStringList()
                                    : QStringList({"Checking duplicate groups...",
                                                   "Copying changed sprites to their duplicates..."}));
            // Gone once the work is done: nothing is left over the dialog.
            for (QWidget *top : QApplication::topLevelWidgets())
                QVERIFY(!qobject_cast<QProgressDialog *>(top) || !top->isVisible());
            QVERIFY(isComplete(d.duplicatesWidget->item(0), true));
            for (int i = 1; i < d.duplicatesWidget->count(); ++i)
                QVERIFY(isComplete(d.duplicatesWidget->item(i), false));
        }));

        mq::Image main;
        QVERIFY(spriteHandler::readSprite(spriteHandler::firstRowOf(edited), main));
        for (const QString &p : group) {
            mq::Image region;
            QVERIFY(spriteHandler::readSprite(spriteHandler::firstRowOf(p), region));
            QVERIFY2(region.data == main.data, qPrintable(p));
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (!group.contains(it.key()))
                QVERIFY2(testsupport::readBytes(spriteHandler::fullPath(it.key())) == it.value(), qPrintable(it.key()));
    }
};

MQ_GUI_TEST_MAIN(TestWizard)
#include "tst_gui_wizard.moc"
