// The process-wide switches: the tests' one reset puts every one back, so no
// test inherits what an earlier one set.
#include "atomicwrite.h"
#include "cores.h"
#include "image.h"
#include "pngdirect.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mq;

using namespace testsupport;

// Moves six process-wide settings away from their defaults, calls resetModel once, and then checks
// each one, by its value or by what the code does next.
class TestSwitches : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

private slots:
    // Huge pages are left out: the program chooses them, and no test does.
    void resetPutsEverySwitchBack()
    {
        const int cores = mq::availableCores();
        const QString png = m_tmp.path() + "/Root/a/s.png";
        writeImage(png, solid(2, 2, {1, 2, 3, 255}));
        writeSpriteInfo(m_tmp.path() + "/Root", {{.path = "Root/a/s.png", .w = 2, .h = 2}});
        spriteHandler::basepath = m_tmp.path();
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_tmp.path() + "/Root")});
        spriteHandler::loadAnimations(QString());
        QCOMPARE(spriteHandler::rowCount(), 1);

        mq::setPngDecoder(mq::PngDecoder::General);
        mq::failNextWriteAfterBytes(0);
        // An offset from the real count differs from it on any machine, so the comparison after
        // the reset cannot pass by chance.
        mq::setAvailableCoresOverride(cores + 3);
        spriteHandler::fingerprintThreads = 1;
        spriteHandler::packInParallel = false;
        spriteHandler::prefetchFingerprints({0});
        std::int64_t value = 0;
        QString error;
        // Proves the fingerprint was there beforehand; otherwise its absence after the reset would
        // show nothing.
        QVERIFY(spriteHandler::prefetchedFingerprint(0, value, &error));

        resetModel();

        QCOMPARE(mq::availableCores(), cores);
        QCOMPARE(spriteHandler::fingerprintThreads, 0);
        QVERIFY(spriteHandler::packInParallel);
        QVERIFY(!spriteHandler::prefetchedFingerprint(0, value, &error));
        // The write failure armed above would surface here if the reset had left it waiting.
        QVERIFY2(mq::writeFileAtomic(m_tmp.path() + "/written", QByteArray("bytes"), &error), qPrintable(error));
        // The decoder choice is seen only through this counter, so it is compared before and after
        // one decode: it rises only if General is no longer in force.
        const std::uint64_t before = mq::directPngDecodes();
        mq::Image image;
        QVERIFY2(mq::decodePng(png, image, &error), qPrintable(error));
        QVERIFY(mq::directPngDecodes() > before);
    }
};

QTEST_GUILESS_MAIN(TestSwitches)
#include "tst_switches.moc"
