// The programs as a user runs them: --version, help, -h, -o, the root folder
// check and the user's own duplicates table, through the real executables
// with HOME pointed at a temporary folder.
#include "mqversion.h"
#include "sampledump.h"
#include "savestate.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace mq;

namespace {

// Starts the built programs from the folder of the test binary and judges them by exit status,
// stdout and stderr. The fixture makes one temporary home and one small sample dump before the
// first test, and both serve the whole run. The per-user data folder in that home is wiped before
// each test function and data row, so a table, saved state or lock left by one cannot change the
// next. Rows name paths by placeholders, because the temporary folder is known only at run time.
// Window tests pass their platform choice through the test's own environment, which each child
// inherits.
struct Run {
    // Stays -1 when the program did not start, crashed or ran out of time, so such a run cannot be
    // taken for one that exited with 0, 1 or 2.
    int status = -1;
    QString out, err;
};

} // namespace

class TestCliConventions : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // Absolute paths inside m_tmp, set once in initTestCase: the folder given to children as HOME,
    // and the sample dump.
    QString m_home, m_dump;
    // Absolute path of each root folder in the dump, for tests that name the roots one by one.
    QStringList m_roots;

    Run run(const QString &program, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.remove(QStringLiteral("XDG_CACHE_HOME"));
        p.setProcessEnvironment(env);
        // Text mode: Windows' line ends read as the "\n" the checks expect.
        // Under Wine on a loaded machine a start now and then fails outright
        // (no process, no exit code); that says nothing of the program, so
        // it is tried again.
        for (int attempt = 0;; ++attempt) {
            p.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, args,
                    QIODevice::ReadWrite | QIODevice::Text);
            if (p.waitForStarted(60000) || attempt == 2)
                break;
            qWarning("%s did not start (%s); trying again", qPrintable(program), qPrintable(p.errorString()));
            QTest::qWait(500);
        }
        Run r;
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
            // Said, so a rare crash of the child shows how it ended.
            qWarning("%s %s ended abnormally: state %d, exit code 0x%x, error %d; stderr: %s", qPrintable(program),
                     qPrintable(args.join(QLatin1Char(' '))), int(p.state()), unsigned(p.exitCode()), int(p.error()),
                     p.readAllStandardError().constData());
            return r;
        }
        r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    Run mothquill(const QStringList &args) { return run(QStringLiteral("mothquill"), args); }
    QString userTablePath() const { return m_home + QStringLiteral("/Mothquill Creator/duplicatedata.json"); }
    // The test's own folders in place of @tmp, @out and @dump.
    QString placed(QString text) const
    {
        return text.replace(QStringLiteral("@tmp"), m_tmp.path())
            .replace(QStringLiteral("@out"), m_tmp.path() + QStringLiteral("/out"))
            .replace(QStringLiteral("@dump"), m_dump);
    }

private slots:
    // Runs once. If a check fails here, Qt Test skips the test functions, so they may rely on the
    // home, the dump and m_roots being there.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_home = m_tmp.path() + QStringLiteral("/home");
        QVERIFY(QDir().mkpath(m_home));
        m_dump = m_tmp.path() + QStringLiteral("/dump");
        SampleDumpStats stats;
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 3, DumpSize::Small, &stats, &error), qPrintable(error));
        // The stats give the roots relative to the dump; the programs run in the test's working
        // directory, so they need full paths.
        for (const QString &root : std::as_const(stats.roots))
            m_roots << m_dump + QLatin1Char('/') + root;
    }
    // Runs before each data row too. The fingerprint cache lies under .cache, outside this folder,
    // and survives from test to test.
    void init() { QDir(m_home + QStringLiteral("/Mothquill Creator")).removeRecursively(); }

    void version_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("command line") << "mothquill";
        QTest::newRow("window") << "mothquill-creator";
    }
    void version()
    {
        QFETCH(QString, program);
        const Run r = run(program, {QStringLiteral("--version")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, program + QLatin1Char(' ') + QStringLiteral(MQ_VERSION) + QLatin1Char('\n'));
        MQ_VERIFY_CONTAINS(QStringLiteral(MQ_VERSION), QLatin1Char('.'));
    }

    // Help goes to stdout with status 0, whatever else stands on the line.
    void help_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("usage");
        QTest::newRow("help") << QStringList{"help"} << "usage: mothquill <command>";
        QTest::newRow("--help") << QStringList{"--help"} << "usage: mothquill <command>";
        QTest::newRow("help pack") << QStringList{"help", "pack"} << "usage: mothquill pack";
        QTest::newRow("pack -h") << QStringList{"pack", "-h"} << "usage: mothquill pack";
        // "x" is no existing folder and no root is given, either of which is a usage error for
        // pack; the request for help still comes first.
        QTest::newRow("pack ... --help") << QStringList{"pack", "--out", "x", "--help"} << "usage: mothquill pack";
        QTest::newRow("fingerprint -h") << QStringList{"fingerprint", "-h"} << "usage: mothquill fingerprint";
        // The subcommands of duplicates have no help of their own: the text is that of the whole
        // command.
        QTest::newRow("duplicates build -h") << QStringList{"duplicates", "build", "-h"}
                                             << "usage: mothquill duplicates";
        QTest::newRow("help duplicates") << QStringList{"help", "duplicates"} << "usage: mothquill duplicates";
        QTest::newRow("help vanilla") << QStringList{"help", "vanilla"} << "usage: mothquill vanilla";
        QTest::newRow("status ROOT -h") << QStringList{"status", "x", "-h"} << "usage: mothquill status";
        QTest::newRow("help backups") << QStringList{"help", "backups"} << "usage: mothquill backups";
        QTest::newRow("help restore") << QStringList{"help", "restore"} << "usage: mothquill restore";
        QTest::newRow("sample-dump --help") << QStringList{"sample-dump", "--help"} << "usage: mothquill sample-dump";
        // clang-format on
    }
    void help()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, usage);
        const Run r = mothquill(args);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(usage), qPrintable(r.out));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }

    // The top-level help names every command and every option that a
    // command's own help names; each command's help has one example, and no
    // two commands share a text.
    void helpCoversEveryCommand()
    {
        const Run top = mothquill({QStringLiteral("--help")});
        QCOMPARE(top.status, 0);
        const QStringList commands{"sample-dump", "pack",    "fingerprint", "duplicates",      "vanilla",
                                   "status",      "backups", "restore",     "export-animation"};
        const QRegularExpression option(QStringLiteral("(?:^|[\\[ (|,])(--?[a-zA-Z][a-zA-Z-]*)"));
        QSet<QString> texts;
        for (const QString &command : commands) {
            QVERIFY2(top.out.contains(QStringLiteral("\n  ") + command + QLatin1Char(' '))
                         || top.out.contains(QStringLiteral("\n  ") + command + QLatin1Char('\n')),
                     qPrintable(command));
            const Run help = mothquill({QStringLiteral("help"), command});
            QCOMPARE(help.status, 0);
            QCOMPARE(help.out.count(QRegularExpression(QStringLiteral("\nexample: mothquill %1[ \n]").arg(command))),
                     1);
            texts.insert(help.out);
            for (const QRegularExpressionMatch &m : option.globalMatch(help.out)) {
                const QString name = m.captured(1);
                QVERIFY2(top.out.contains(QLatin1Char(' ') + name + QLatin1Char(' '))
                             || top.out.contains(QLatin1Char('[') + name + QLatin1Char(' '))
                             || top.out.contains(QLatin1Char('[') + name + QLatin1Char(']')),
                         qPrintable(command + QStringLiteral(": ") + name));
            }
        }
        QCOMPARE(texts.size(), commands.size());
        for (const CommandDef *c : commandList())
            QVERIFY2(commands.contains(QLatin1String(c->name)), c->name);
        for (const char *name : {"--edited-only", "-o", "--force", "--full", "--smallest", "--all"})
            QVERIFY2(top.out.contains(QStringLiteral("\n  ") + QLatin1String(name)), name);
    }

    // Every usage error of every command: one line naming the fault, then
    // where to read more, exit 2, nothing on stdout.
    void usageErrors_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("hint");
        const auto row = [](const char *name, const QStringList &args, const char *fault, const char *topic) {
            QTest::newRow(name) << args << QString::fromUtf8(fault) << QString::fromUtf8(topic);
        };
        row("nothing", {}, "mothquill: no command given", "");
        row("unknown command", {"packk"}, "mothquill: unknown command 'packk'", "");
        row("unknown option", {"--frob"}, "mothquill: unknown option '--frob'", "");
        row("help, unknown command", {"help", "nope"}, "mothquill help: unknown command 'nope'", "");
        row("help, extra argument", {"help", "pack", "more"}, "mothquill help: unexpected argument 'more'", "");

        row("sample-dump, no folder", {"sample-dump"}, "mothquill sample-dump: no output folder given",
            "sample-dump");
        row("sample-dump, two folders", {"sample-dump", "@tmp/new", "@tmp/new2"},
            "mothquill sample-dump: unexpected argument '@tmp/new2'", "sample-dump");
        row("sample-dump, bad size", {"sample-dump", "@tmp/new", "--size", "huge"},
            "mothquill sample-dump: '--size' needs small, standard or large, not 'huge'", "sample-dump");
        row("sample-dump, bad seed", {"sample-dump", "@tmp/new", "--seed", "x"},
            "mothquill sample-dump: '--seed' needs a whole number from 0 up, not 'x'", "sample-dump");
        row("sample-dump, no seed", {"sample-dump", "@tmp/new", "--seed"},
            "mothquill sample-dump: '--seed' needs a value", "sample-dump");
        row("sample-dump, unknown option", {"sample-dump", "--frob"}, "mothquill sample-dump: unknown option '--frob'",
            "sample-dump");

        row("pack, unknown option", {"pack", "-o", "@out", "--frob", "@dump"}, "mothquill pack: unknown option '--frob'",
            "pack");
        row("pack, no output folder", {"pack", "@dump"}, "mothquill pack: no output folder given (--out DIR)", "pack");
        row("pack, -o without value", {"pack", "@dump", "-o"}, "mothquill pack: '-o' needs a value", "pack");
        row("pack, --out twice", {"pack", "-o", "@out", "--out", "@out", "@dump"}, "mothquill pack: '--out' given twice",
            "pack");
        row("pack, output folder missing", {"pack", "-o", "@out/none", "@dump"},
            "mothquill pack: the output folder '@out/none' does not exist", "pack");
        row("pack, no roots", {"pack", "-o", "@out"}, "mothquill pack: no root folder given", "pack");
        row("pack, --vanilla alone", {"pack", "-o", "@out", "--vanilla", "v.json", "@dump"},
            "mothquill pack: '--vanilla' goes with '--edited-only'", "pack");

        row("fingerprint, unknown option", {"fingerprint", "--frob"}, "mothquill fingerprint: unknown option '--frob'",
            "fingerprint");
        row("fingerprint, no roots", {"fingerprint"}, "mothquill fingerprint: no root folder given", "fingerprint");
        row("fingerprint, bad region", {"fingerprint", "--region", "1,2", "f.png"},
            "mothquill fingerprint: '--region' needs XR,YR,W,H (W and H not negative), not '1,2'", "fingerprint");
        row("fingerprint, region without file", {"fingerprint", "--region", "0,0,1,1"},
            "mothquill fingerprint: no file given", "fingerprint");
        row("fingerprint, two files", {"fingerprint", "--region", "0,0,1,1", "a.png", "b.png"},
            "mothquill fingerprint: unexpected argument 'b.png'", "fingerprint");

        row("duplicates, no command", {"duplicates"}, "mothquill duplicates: no command given (build, check or sync)",
            "duplicates");
        row("duplicates, unknown command", {"duplicates", "merge"}, "mothquill duplicates: unknown command 'merge'",
            "duplicates");
        row("duplicates check, unknown option", {"duplicates", "check", "--frob", "@dump"},
            "mothquill duplicates check: unknown option '--frob'", "duplicates");
        row("duplicates build, option of check", {"duplicates", "build", "--table", "t", "@dump"},
            "mothquill duplicates build: unknown option '--table'", "duplicates");
        row("duplicates sync, --table without value", {"duplicates", "sync", "@dump", "--table"},
            "mothquill duplicates sync: '--table' needs a value", "duplicates");
        row("duplicates check, no roots", {"duplicates", "check"}, "mothquill duplicates check: no root folder given",
            "duplicates");

        row("vanilla, no command", {"vanilla"}, "mothquill vanilla: no command given (build, revert)", "vanilla");
        row("vanilla, unknown command", {"vanilla", "check"}, "mothquill vanilla: unknown command 'check'", "vanilla");
        row("vanilla build, unknown option", {"vanilla", "build", "--frob"},
            "mothquill vanilla build: unknown option '--frob'", "vanilla");
        row("vanilla build, -o without value", {"vanilla", "build", "@dump", "-o"},
            "mothquill vanilla build: '-o' needs a value", "vanilla");
        row("vanilla build, no roots", {"vanilla", "build"}, "mothquill vanilla build: no root folder given", "vanilla");
        row("vanilla build, --keep-copy with -o", {"vanilla", "build", "--keep-copy", "-o", "@tmp/r.json", "@dump"},
            "mothquill vanilla build: --keep-copy keeps a copy beside your own record; it does not go with --out",
            "vanilla");
        row("vanilla revert, no file", {"vanilla", "revert"}, "mothquill vanilla revert: no file given", "vanilla");

        row("status, unknown option", {"status", "--frob", "@dump"}, "mothquill status: unknown option '--frob'",
            "status");
        row("status, --vanilla without value", {"status", "@dump", "--vanilla"},
            "mothquill status: '--vanilla' needs a value", "status");
        row("status, no roots", {"status", "--all"}, "mothquill status: no root folder given", "status");

        row("backups, an argument", {"backups", "x"}, "mothquill backups: unexpected argument 'x'", "backups");
        row("backups, an option", {"backups", "--all"}, "mothquill backups: unknown option '--all'", "backups");
        row("restore, two names", {"restore", "a", "b"}, "mothquill restore: unexpected argument 'b'", "restore");
        row("restore, an option", {"restore", "--newest"}, "mothquill restore: unknown option '--newest'", "restore");
        // clang-format on
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fault);
        QFETCH(QString, hint);
        const QString out = placed(QStringLiteral("@out"));
        QVERIFY(QDir().mkpath(out));
        for (QString &a : args)
            a = placed(a);
        const Run r = mothquill(args);
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, placed(fault) + QStringLiteral("\nTry 'mothquill help")
                            + (hint.isEmpty() ? QString() : QLatin1Char(' ') + hint) + QStringLiteral("'.\n"));
        QCOMPARE(r.out, QString());
        QVERIFY(QDir(out).isEmpty());
        QVERIFY(!QFileInfo::exists(placed(QStringLiteral("@tmp/new"))));
    }

    // Every command takes "--opt value" and "--opt=value" alike, refuses an
    // option given twice unless it may repeat, with one message, and takes
    // what follows "--" as words.
    void optionForms_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("twice"); // the fault when given twice; "" when it may repeat
        const auto row = [](const char *name, const QStringList &before, const char *option, const char *value,
                            const QStringList &after, const char *twice) {
            QTest::newRow(name) << before << QString::fromUtf8(option) << QString::fromUtf8(value) << after
                                << QString::fromUtf8(twice);
        };
        row("status --vanilla", {"status"}, "--vanilla", "@tmp/none.json", {"@dump"},
            "mothquill status: '--vanilla' given twice");
        row("pack --out", {"pack", "--full"}, "--out", "@tmp/forms", {"@dump"}, "mothquill pack: '--out' given twice");
        row("pack --vanilla", {"pack", "-o", "@tmp/forms", "--edited-only"}, "--vanilla", "@tmp/none.json", {"@dump"},
            "mothquill pack: '--vanilla' given twice");
        row("pack --disable", {"pack", "-o", "@tmp/forms"}, "--disable", "Nope", {"@dump"}, "");
        row("vanilla build --out", {"vanilla", "build", "--force"}, "--out", "@tmp/forms.json", {"@dump"},
            "mothquill vanilla build: '--out' given twice");
        row("duplicates build --out", {"duplicates", "build"}, "--out", "-", {"@dump"},
            "mothquill duplicates build: '--out' given twice");
        row("duplicates check --table", {"duplicates", "check"}, "--table", "@tmp/none.json", {"@dump"},
            "mothquill duplicates check: '--table' given twice");
        row("duplicates check --animation", {"duplicates", "check"}, "--animation", "Nope", {"@dump"},
            "mothquill duplicates check: '--animation' given twice");
        row("duplicates sync --table", {"duplicates", "sync"}, "--table", "@tmp/none.json", {"@dump"},
            "mothquill duplicates sync: '--table' given twice");
        row("sample-dump --size", {"sample-dump", "@tmp/new"}, "--size", "huge", {},
            "mothquill sample-dump: '--size' given twice");
        row("sample-dump --seed", {"sample-dump", "@tmp/new"}, "--seed", "x", {},
            "mothquill sample-dump: '--seed' given twice");
        row("fingerprint --region", {"fingerprint"}, "--region", "0,0,1,1", {"@tmp/none.png"},
            "mothquill fingerprint: '--region' given twice");
    }
    void optionForms()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, option);
        QFETCH(QString, value);
        QFETCH(QStringList, after);
        QFETCH(QString, twice);
        QVERIFY(QDir().mkpath(placed(QStringLiteral("@tmp/forms"))));
        const auto runWith = [&](const QStringList &middle) {
            QStringList args = before + middle + after;
            for (QString &a : args)
                a = placed(a);
            return mothquill(args);
        };
        const Run spaced = runWith({option, value});
        const Run repeated = runWith({option, value, option, value});
        if (twice.isEmpty()) {
            QCOMPARE(repeated.status, spaced.status);
            QCOMPARE(repeated.err, spaced.err);
        } else {
            const QString topic = before[0];
            QCOMPARE(repeated.status, 2);
            QCOMPARE(repeated.err, placed(twice) + QStringLiteral("\nTry 'mothquill help %1'.\n").arg(topic));
            QCOMPARE(repeated.out, QString());
        }
        const Run joined = runWith({option + QLatin1Char('=') + value});
        QCOMPARE(joined.status, spaced.status);
        QCOMPARE(joined.err, spaced.err);
        QCOMPARE(joined.out, spaced.out);
        QVERIFY2(!spaced.err.contains(QStringLiteral("unknown option")), qPrintable(spaced.err));
        // After "--" it is a word like any other.
        const Run word = runWith({QStringLiteral("--"), option + QLatin1Char('=') + value});
        QVERIFY2(!word.err.contains(QStringLiteral("unknown option")), qPrintable(word.err));
        QVERIFY2(word.err != joined.err, qPrintable(word.err));
        QVERIFY(!QFileInfo::exists(placed(QStringLiteral("@tmp/new"))));
    }

    // The completion offers each command (and each command of its own)
    // exactly the options its table declares.
    void completionOffersEachCommandsOptions()
    {
        const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
        const QString library = QStringLiteral("/usr/share/bash-completion/bash_completion");
        if (bash.isEmpty() || !QFileInfo::exists(library))
            QSKIP("needs bash and bash-completion (scripts/bootstrap installs them)");
        const QString completion = QDir::cleanPath(QStringLiteral(MQ_FIXTURES_DIR "/../../data/mothquill.bash"));
        QVERIFY(QFileInfo::exists(completion));
        const QString script = QStringLiteral(
            ". \"$1\"; . \"$2\"; shift 2\n"
            "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
            "_mothquill mothquill \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
        int forms = 0;
        for (const CommandDef *command : commandList()) {
            for (const CommandSpec &form : command->forms) {
                QStringList want;
                for (const OptionSpec &o : form.options) {
                    want << QLatin1String(o.name);
                    if (o.shortName)
                        want << QLatin1String(o.shortName);
                }
                QProcess p;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("HOME"), m_home);
                env.insert(QStringLiteral("PATH"), QCoreApplication::applicationDirPath() + QLatin1Char(':')
                                                       + env.value(QStringLiteral("PATH")));
                p.setProcessEnvironment(env);
                p.start(bash, QStringList{QStringLiteral("-c"), script, QStringLiteral("sh"), library, completion,
                                          QStringLiteral("mothquill")}
                                  + QString::fromLatin1(form.name).split(QLatin1Char(' ')) + QStringList{"-"});
                QVERIFY(p.waitForFinished(60000));
                QStringList got =
                    QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                got.sort();
                want.sort();
                QCOMPARE(got, want);
                ++forms;
            }
        }
        QCOMPARE(forms, 12); // duplicates has three commands of its own, vanilla two
    }

    // Results go to stdout; what was written where goes to stderr, the same
    // for every command that writes a file, naming paths in the system's own
    // form (on Windows with '\\').
    void writtenFilesAreToldOnStderr_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("told");
        QTest::newRow("vanilla build") << QStringList{"vanilla", "build", "-o", "@tmp/told.json", "@dump"}
                                       << "sprites to @tmp/told.json\n";
        QTest::newRow("duplicates build") << QStringList{"duplicates", "build", "-o", "@tmp/told-table.json", "@dump"}
                                          << "wrote @tmp/told-table.json\n";
        QTest::newRow("sample-dump") << QStringList{"sample-dump", "@tmp/told-dump"}
                                     << "Wrote a small sample dump (seed 1) to @tmp/told-dump\n";
        QTest::newRow("export-animation")
            << QStringList{"export-animation", "--animation", "Idle Start", "-o", "@tmp/told.gif", "@dump"}
            << "wrote @tmp/told.gif: ";
    }
    void writtenFilesAreToldOnStderr()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, told);
        for (QString &a : args)
            a = placed(a);
        const Run r = mothquill(args);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(placed(told))), qPrintable(r.err));
        if (args.contains(m_dump))
            QVERIFY2(r.err.contains(QStringLiteral(" root folders of ") + QDir::toNativeSeparators(m_dump) + '\n'),
                     qPrintable(r.err));
        MQ_VERIFY_NOT_CONTAINS(r.err, QStringLiteral("(s)"));
    }

    void mistakes_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        // These lines are well formed but name a wrong folder, which gives status 1; the usage
        // errors above give 2.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // After "--" every word is a root, even "-h".
        QTest::newRow("-h after --") << QStringList{"pack", "-o", "@out", "--", "-h"} << 1
                                     << "not a root folder: -h (no 0.Atlases/SpriteInfo.json)";
        // The dump's own table lies beside its roots; a shell glob picks it up.
        QTest::newRow("a file among the roots") << QStringList{"pack", "-o", "@out", "@dump/Knight",
                                                               "@dump/duplicatedata.json"}
                                                << 1 << "not a root folder: @dump/duplicatedata.json (no 0.Atlases/SpriteInfo.json)";
        // A folder holding root folders stands for them; one holding none is no root.
        QTest::newRow("a folder that is no root") << QStringList{"fingerprint", "@out"} << 1
                                                  << "not a root folder: @out (no 0.Atlases/SpriteInfo.json)";
        // clang-format on
    }
    void mistakes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const QString out = m_tmp.path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        for (QString &a : args)
            a.replace(QStringLiteral("@out"), out).replace(QStringLiteral("@dump"), m_dump);
        message.replace(QStringLiteral("@dump"), m_dump).replace(QStringLiteral("@out"), out);
        const Run r = mothquill(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // In the second row the root Knight stands before the faulty word, and still nothing of it
        // may have been written.
        QVERIFY(QDir(out).isEmpty());
    }

    // The window's --help needs no display: a platform that cannot load
    // would abort the program if it made its application first.
    void windowHelpWithoutDisplay()
    {
        // Changes the test's own environment, which run() copies for the child.
        qputenv("QT_QPA_PLATFORM", "no-such-platform");
        const Run r = run(QStringLiteral("mothquill-creator"), {QStringLiteral("--help")});
        // Put back before the first check, because a failing check leaves the function at once and
        // later window tests would inherit the platform that cannot load. "offscreen" lets those
        // windows open without a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Usage: mothquill-creator")), qPrintable(r.out));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    }

    // -h is --help; anything the program or the toolkit does not know, and a
    // folder that is not there, is one line on stderr and exit 2, also
    // without a display.
    void windowUsageWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QString();
        QTest::newRow("unknown option") << QStringList{"--frob"} << 2
                                        << "mothquill-creator: unknown option '--frob'; try 'mothquill-creator "
                                           "--help'.\n";
        QTest::newRow("not a folder") << QStringList{"-style", "fusion", "no-such-dump"} << 2
                                      << "mothquill-creator: 'no-such-dump' is not a folder; try "
                                         "'mothquill-creator --help'.\n";
    }
    void windowUsageWithoutDisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, err);
        qputenv("QT_QPA_PLATFORM", "no-such-platform");
        const Run r = run(QStringLiteral("mothquill-creator"), args);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QCOMPARE(r.status, status);
        QCOMPARE(r.err, err);
        QCOMPARE(r.out.startsWith(QStringLiteral("Usage: mothquill-creator")), status == 0);
    }

    // A folder holding root folders, and no ROOT at all with a saved state,
    // give what the explicit root folders give.
    void dumpFolderAndSavedStateStandForRoots_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("fingerprint") << QStringList{"fingerprint"};
        QTest::newRow("status") << QStringList{"status"};
        QTest::newRow("duplicates check") << QStringList{"duplicates", "check"};
    }
    void dumpFolderAndSavedStateStandForRoots()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        QFETCH(QStringList, command);
        const Run explicitRoots = mothquill(command + m_roots);
        const Run noRoots = mothquill(command);
        QVERIFY2(noRoots.err.contains(QStringLiteral("no root folder given")), qPrintable(noRoots.err));
        QVERIFY(noRoots.status != 0);

        const Run dump = mothquill(command + QStringList{m_dump});
        QCOMPARE(dump.status, explicitRoots.status);
        QCOMPARE(dump.out, explicitRoots.out);
        QVERIFY2(dump.err.contains(QStringLiteral("using %1 root folders of %2\n").arg(m_roots.size()).arg(m_dump)),
                 qPrintable(dump.err));

        QStringList native;
        for (const QString &r : std::as_const(m_roots))
            native << QDir::toNativeSeparators(r);
        testsupport::writeText(m_home + QStringLiteral("/Mothquill Creator/savestate.json"),
                               savestate::encode(native, CategoryMap(), QString()));
        const Run saved = mothquill(command);
        QCOMPARE(saved.status, explicitRoots.status);
        QCOMPARE(saved.out, explicitRoots.out);
        QVERIFY2(saved.err.contains(
                     QStringLiteral("using the %1 root folders of the window's saved state").arg(m_roots.size())),
                 qPrintable(saved.err));
    }

    // mothquill-creator DIR adds the root folders in DIR and loads them; a
    // second start hands its folders to the running window and exits 0.
    void windowOpensFoldersAndHandsThemOver()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        const QString state = m_home + QStringLiteral("/Mothquill Creator/savestate.json");
        const auto start = [&](QProcess &p, const QStringList &args) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), m_home);
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mothquill-creator"), args);
            return p.waitForStarted();
        };
        // The window saves its root folders as it adds them.
        const auto saved = [&](const QStringList &roots) {
            for (int i = 0; i < 200; ++i) {
                const QString text = QString::fromUtf8(testsupport::readBytes(state));
                if (std::all_of(roots.begin(), roots.end(), [&](const QString &r) { return text.contains(r); }))
                    return true;
                QTest::qWait(100);
            }
            return false;
        };
        QProcess first;
        QVERIFY(start(first, {m_roots[0]}));
        QVERIFY2(saved({m_roots[0]}), first.readAllStandardError().constData());
        MQ_VERIFY_NOT_CONTAINS(QString::fromUtf8(testsupport::readBytes(state)), m_roots[1]);

        QProcess second;
        QVERIFY(start(second, {m_dump}));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        MQ_VERIFY_NOT_CONTAINS(second.readAllStandardError(), "already running");
        QVERIFY(saved(m_roots));
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }

    // A window already running (its lock held by a live process) stops a
    // second start; a lock whose process is gone does not.
    void secondWindowStops()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        const QString folder = m_home + QStringLiteral("/Mothquill Creator");
        QVERIFY(QDir().mkpath(folder));
        const QString lockPath = folder + QStringLiteral("/.mothquill-creator.lock");
        const auto start = [&](QProcess &p) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), m_home);
            p.setProcessEnvironment(env);
            p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mothquill-creator"), {});
            return p.waitForStarted();
        };
        {
            QLockFile held(lockPath);
            QVERIFY(held.tryLock(0));
            QProcess second;
            QVERIFY(start(second));
            // No window answers the hand-over: it says so on stderr, then in
            // a box nobody answers here.
            QByteArray err;
            for (int i = 0; i < 100 && !err.contains("running"); ++i) {
                second.waitForReadyRead(200);
                err += second.readAllStandardError();
            }
            second.kill();
            second.waitForFinished();
            QVERIFY2(err.contains("Mothquill Creator is already running.\n"), err.constData());
        }

        // A crashed window's lock: a process id that no longer runs.
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted());
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished());
        const QByteArray stale = QByteArray::number(gonePid) + "\nmothquill-creator\n"
                                 + QSysInfo::machineHostName().toUtf8() + "\n";
        testsupport::writeText(lockPath, stale);
        QProcess first;
        QVERIFY(start(first));
        QVERIFY(!first.waitForFinished(3000)); // the window runs
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readLine().trimmed(), QByteArray::number(first.processId()));
        lock.close();
        first.kill();
        first.waitForFinished();
        MQ_VERIFY_NOT_CONTAINS(first.readAllStandardError(), "already running");
    }

    // The command line keeps its fingerprint cache where the window reads it:
    // the desktop's cache folder under the window's name.
    void cacheSharedWithWindow()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        const QString cache = m_home + QStringLiteral("/.cache/mothquill-creator/fingerprintcache.json");
        QFile::remove(cache);
        const Run r = mothquill(QStringList{"vanilla", "build", "-o", m_tmp.path() + QStringLiteral("/v.json")}
                                + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(QFileInfo::exists(cache));
        QVERIFY(!QFileInfo::exists(m_home + QStringLiteral("/Mothquill Creator/fingerprintcache.json")));
    }

    void shortOut()
    {
        const QString out = m_tmp.path() + QStringLiteral("/short");
        QVERIFY(QDir().mkpath(out));
        const Run r = mothquill(QStringList{"pack", "-o", out} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(!QDir(out).isEmpty());
        // Pack prints one line on stdout for each file it writes, so the two counts must agree.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), r.out.count(QLatin1Char('\n')));
    }

    // build writes the user's own table and says where; check then reads it
    // without being told, and warns when no group applies.
    void userTable()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows finds the home folder through the user's profile, not HOME");
#endif
        Run r = mothquill(QStringList{"duplicates", "check"} + m_roots);
        QCOMPARE(r.status, 0); // the bundled table is empty
        QVERIFY2(r.err.contains("The duplicates table has no groups for these sprites: see README, Duplicate groups."),
                 qPrintable(r.err));

        r = mothquill(QStringList{"duplicates", "build"} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(QStringLiteral("wrote ") + QDir::toNativeSeparators(userTablePath())),
                 qPrintable(r.err));
        const Run toStdout = mothquill(QStringList{"duplicates", "build", "-o", "-"} + m_roots);
        QCOMPARE(toStdout.status, 0);
        QVERIFY(toStdout.out.count(QLatin1Char('[')) >= 2);
        QCOMPARE(testsupport::readBytes(userTablePath()), toStdout.out.toUtf8());

        r = mothquill(QStringList{"duplicates", "check"} + m_roots);
        QCOMPARE(r.status, 0); // untouched, so every group is vanilla
        QVERIFY2(r.out.endsWith(" in step, 0 out of step\n"), qPrintable(r.out));
        QVERIFY2(!r.err.contains("no groups"), qPrintable(r.err));

        // A table of groups none of whose members are loaded says so too.
        testsupport::writeText(userTablePath(), R"({"12345": ["Other/A/0.png", "Other/B/0.png"]})");
        r = mothquill(QStringList{"duplicates", "check"} + m_roots);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("The duplicates table has no groups for these sprites"), qPrintable(r.err));
    }
};

// Creates a QCoreApplication only: enough for applicationDirPath(), and the test itself needs no
// display.
QTEST_GUILESS_MAIN(TestCliConventions)
#include "tst_cli_conventions.moc"
