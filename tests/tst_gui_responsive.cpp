// The window keeps answering while an action's file work runs on a worker:
// timers tick and widgets paint, user input waits until the work is done,
// and an action started meanwhile runs after it, never inside it.
#include "tst_gui_support.h"

#include "offthread.h"
#include "vanilla.h"
#include "wizarddialog.h"

#include <QCursor>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace mq;

using namespace guitest;

namespace {

// Holds each worker until the GUI thread has shown that it keeps running.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> works{0};
    void pass()
    {
        ++works;
        // Only a net against hanging when the GUI thread is blocked: the
        // test then fails on what it saw, not on time.
        for (int i = 0; i < 30000 && !open; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Events of one kind, counted, and how many of them came while work ran.
class EventWatch : public QObject {
public:
    EventWatch(QObject *target, std::function<bool(QEvent *)> wanted) : m_target(target), m_wanted(std::move(wanted))
    {
        m_target->installEventFilter(this);
    }
    ~EventWatch() override { m_target->removeEventFilter(this); }
    int seen = 0;
    int seenDuringWork = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (m_wanted(e)) {
            ++seen;
            if (offthread::busy())
                ++seenDuringWork;
        }
        return false;
    }

private:
    QObject *m_target;
    std::function<bool(QEvent *)> m_wanted;
};

int countOf(const QStringList &lines, const QString &line)
{
    return int(lines.count(line));
}

} // namespace

class TestGuiResponsive : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<MainWindow> m_w;
    Gate *m_gate = nullptr;

    MainWindow &w() { return *m_w; }

    // A shown window with one root added, not loaded yet; every worker
    // waits at the gate.
    void openWindow(Gate &gate)
    {
        const QString base = m_tmp->path();
        writeRoot(base, "Knight",
                  {row("Knight/Idle/0.png", "Knight Main"), row("Knight/Idle/1.png", "Knight Main"),
                   row("Knight/Run/0.png", "Knight Extra")});
        m_w = std::make_unique<MainWindow>();
        w().show();
        QVERIFY(QTest::qWaitForWindowExposed(&w()));
        script().directories << base + "/Knight";
        w().addJSON();
        m_gate = &gate;
        offthread::workerStarted = [this] { m_gate->pass(); };
    }

private slots:
    void init() { startTest(m_tmp); }
    void cleanup()
    {
        offthread::workerStarted = nullptr;
        endTest(m_w, m_tmp);
    }

    // The helper itself: the result comes back, what the work posts runs on
    // this thread in order before it returns, and an exception on the worker
    // is thrown here.
    void helper()
    {
        QCOMPARE(offthread::result([] { return 42; }), 42);
        QStringList order;
        const Qt::HANDLE gui = QThread::currentThreadId();
        bool allOnGui = true;
        offthread::run([&] {
            offthread::post([&] {
                order << "a";
                allOnGui = allOnGui && QThread::currentThreadId() == gui;
            });
            offthread::call([&] {
                order << "b";
                allOnGui = allOnGui && QThread::currentThreadId() == gui;
            });
            offthread::post([&] {
                order << "c";
                allOnGui = allOnGui && QThread::currentThreadId() == gui;
            });
        });
        QCOMPARE(order, (QStringList{"a", "b", "c"}));
        QVERIFY(allOnGui);
        QVERIFY(!offthread::busy());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, offthread::run([] { throw std::runtime_error("disk on fire"); }));
        QVERIFY(!offthread::busy());
    }

    // The worker reading the metadata waits until a timer has ticked and the
    // preview has painted: both happen only while the GUI thread answers.
    void timersAndPaintingGoOn()
    {
        Gate gate;
        openWindow(gate);
        EventWatch paints(w().spritePreview, [](QEvent *e) { return e->type() == QEvent::Paint; });
        bool asked = false;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&] {
            if (!offthread::busy())
                return;
            if (!asked) {
                asked = true;
                w().spritePreview->update();
            } else if (paints.seenDuringWork > 0) {
                gate.open = true;
            }
        });
        tick.start();
        w().loadCategories();
        tick.stop();

        QVERIFY(asked);
        QVERIFY(paints.seenDuringWork > 0);
        QVERIFY(gate.works > 0);
        QCOMPARE(texts(w().listWidget_2), (QStringList{"Knight Main", "Knight Extra"}));
        QCOMPARE(infoLines(w()).mid(infoLines(w()).size() - 2).first(), QStringLiteral("Categories loaded."));
    }

    // Every long action hands its file work to a worker: a timer ticks while
    // the work waits for it.
    void everyActionLetsTimersRun_data()
    {
        QTest::addColumn<QString>("action");
        for (const char *a : {"Load Categories", "Refresh", "Pack!", "View All Duplicate Groups", "Autoreplace All",
                              "Record Untouched Dump..."})
            QTest::newRow(a) << QString::fromLatin1(a);
    }
    void everyActionLetsTimersRun()
    {
        QFETCH(QString, action);
        Gate gate;
        openWindow(gate);
        gate.open = true;                                  // loading first, unwatched
        writeFrame(m_tmp->path(), "Knight/Run/0.png", 10); // a copy of Idle/0
        w().loadCategories();
        w().loadAnimations();
        const QString table = m_tmp->path() + "/duplicatedata.json";
        testsupport::writeText(table, spriteHandler::buildDuplicatesTable());
        spriteHandler::duplicatesTablePath = table;
        QStringList problems;
        testsupport::writeText(vanilla::defaultRecordPath(), vanilla::buildRecord(problems));
        writeFrame(m_tmp->path(), "Knight/Idle/0.png", 99); // repainted, and newest
        w().lineEdit->setText(m_tmp->path());
        script().answers << QMessageBox::Yes << QMessageBox::Yes;
        gate.open = false;
        gate.works = 0;

        bool tickedDuringWork = false;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&] {
            if (offthread::busy() && gate.works > 0) {
                tickedDuringWork = true;
                gate.open = true;
            }
        });
        tick.start();
        const auto restore = qScopeGuard([] { WizardDialog::modalHook = nullptr; });
        if (action == "Load Categories") {
            w().loadCategories();
        } else if (action == "Refresh") {
            w().refresh();
        } else if (action == "Pack!") {
            w().packSprites();
        } else if (action == "View All Duplicate Groups") {
            WizardDialog::modalHook = [](WizardDialog &d) { QCOMPARE(d.duplicatesWidget->count(), 1); };
            w().duplicateWizard();
        } else if (action == "Autoreplace All") {
            WizardDialog::modalHook = [&](WizardDialog &d) {
                gate.open = false;
                gate.works = 0;
                tickedDuringWork = false;
                d.autoreplaceAll();
            };
            w().duplicateWizard();
        } else {
            for (QAction *a : w().findChildren<QAction *>())
                if (guitest::plainText(a) == action)
                    a->trigger();
        }
        tick.stop();
        QVERIFY(gate.works > 0);
        QVERIFY(tickedDuringWork);
        QVERIFY2(script().warnings.isEmpty(), qPrintable(script().warnings.value(0).text));
    }

    // A mouse move from the window system while the work runs is held back:
    // nothing reaches the window before the action has returned.
    void userInputWaits()
    {
        Gate gate;
        openWindow(gate);
        EventWatch moves(w().windowHandle(), [](QEvent *e) {
            return e->spontaneous() && (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter);
        });
        const QPoint inside = w().mapToGlobal(w().rect().center());
        QCursor::setPos(inside + QPoint(1, 1)); // away from where the test moves it
        QTRY_VERIFY(moves.seen > 0);
        const int before = moves.seen;
        int ticksAfterMove = -1;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&] {
            if (!offthread::busy())
                return;
            if (ticksAfterMove < 0) {
                QCursor::setPos(inside);
                ticksAfterMove = 0;
            } else if (++ticksAfterMove >= 5) {
                gate.open = true;
            }
        });
        tick.start();
        w().loadCategories();
        tick.stop();

        QVERIFY(ticksAfterMove >= 5);
        QCOMPARE(moves.seenDuringWork, 0);
        // Moves reach the window again once the action is done; the one made
        // during the work may be merged into this one.
        QCursor::setPos(inside + QPoint(2, 2));
        QTRY_VERIFY(moves.seen > before);
    }

    // Load Categories started by a timer during Load Categories runs after
    // it, not inside it; so does Refresh.
    void actionDuringWorkWaits()
    {
        Gate gate;
        openWindow(gate);
        const QString loaded = QStringLiteral("Categories loaded.");
        int linesInside = -1;
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, this, [&] {
            if (!offthread::busy() || linesInside >= 0)
                return;
            w().loadCategories();
            w().refresh();
            linesInside = countOf(infoLines(w()), loaded);
            gate.open = true;
        });
        tick.start();
        w().loadCategories();
        tick.stop();

        QCOMPARE(linesInside, 0);
        QCOMPARE(countOf(infoLines(w()), loaded), 1);
        QTRY_COMPARE(countOf(infoLines(w()), loaded), 2);
        QCOMPARE(texts(w().listWidget_2), (QStringList{"Knight Main", "Knight Extra"}));
    }
};

MQ_GUI_TEST_MAIN(TestGuiResponsive)
#include "tst_gui_responsive.moc"
