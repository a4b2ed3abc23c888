#pragma once
// Claims on backup folders. A process reading a backup folder (a restore)
// claims it first, and the rotation of every process spares a folder while a
// live claim names it: only the reader knows it still needs the folder.
//
// A claim is a lock file, "<backups>/.claims/<folder>.<random>.claim", that
// dies with its process: the rotation removes a claim whose process is gone
// from this machine, or (made elsewhere, where that cannot be told) one older
// than a day. Claims are made and looked at under the backups lock, so a
// rotation sees every claim made before it, and a claim is only made for a
// folder that still exists.

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

namespace mq {

namespace backups {

class Claim {
public:
    // Claims the folder name in the backups folder root; held() tells whether
    // it is claimed, fault() why not.
    Claim(const QString &root, const QString &name);
    ~Claim(); // gives the claim up
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;
    bool held() const { return m_lock != nullptr; }
    QString fault() const { return m_fault; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_fault;
};

// The names of the folders in root that a live process has claimed; the
// claims of processes that are gone are removed on the way.
QStringList claimedFolders(const QString &root);

} // namespace backups

} // namespace mq
