// Claims on backup folders that a live process reads.
#include "backupclaims.h"

#include "inputfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

namespace mq {

namespace backups {
namespace {

const QString kClaims = QStringLiteral("/.claims");
const QString kSuffix = QStringLiteral(".claim");
// A live claim on this machine is told by its process; one made elsewhere
// is trusted for a day, far longer than any restore takes.
constexpr int kStaleClaimMs = 24 * 3600 * 1000;

} // namespace

Claim::Claim(const QString &root, const QString &name)
{
    const QString dir = root + kClaims;
    std::error_code ec;
    std::filesystem::create_directories(mq::fsPath(dir), ec);
    if (ec) {
        m_fault = QStringLiteral("the folder %1 cannot be created: %2")
                      .arg(QDir::toNativeSeparators(dir), QString::fromLocal8Bit(ec.message()));
        return;
    }
    const QString path = QStringLiteral("%1/%2.%3%4")
                             .arg(dir, name, QString::number(QRandomGenerator::system()->generate64(), 16), kSuffix);
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(kStaleClaimMs);
    if (!lock->tryLock(0)) {
        m_fault = QStringLiteral("%1 cannot be written").arg(QDir::toNativeSeparators(path));
        return;
    }
    m_lock = std::move(lock);
}

Claim::~Claim() = default; // QLockFile removes its file

QStringList claimedFolders(const QString &root)
{
    QStringList names;
    const QDir dir(root + kClaims);
    const QStringList pattern{QLatin1Char('*') + kSuffix};
    for (const QFileInfo &fi : dir.entryInfoList(pattern, QDir::Files | QDir::Hidden | QDir::System)) {
        if (fi.isSymLink() || fi.isJunction())
            continue; // not one we made
        QLockFile probe(fi.filePath());
        probe.setStaleLockTime(kStaleClaimMs);
        if (probe.tryLock(0)) {
            probe.unlock(); // its process is gone: so is the claim
            continue;
        }
        // Held, or it cannot be told: the folder stays.
        names << fi.fileName().chopped(kSuffix.size()).section(QLatin1Char('.'), 0, -2);
    }
    return names;
}

} // namespace backups

} // namespace mq
