#pragma once
// Telling when files in a set of folders were written, for packing on save.
// Folders are watched, not files: a dump has tens of thousands of sprite
// files, far past the watches a system grants one user, and a few hundred
// folders hold them. On Linux inotify is asked directly for writes once the
// file is closed and for renames into a folder, so a save is seen when it is
// whole rather than at its first bytes; elsewhere the toolkit's folder watch,
// which also reports writes to the files in it (the settle delay waits those
// out).
// What changed in a folder is for the caller to find out (stamps).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mq {

class FolderWatch {
public:
    // changed runs on the thread that made the watch, from its event loop,
    // with the folder (as added) that saw a write, a rename into it or a
    // file's attributes changed; a save may give several calls.
    explicit FolderWatch(std::function<void(const QString &folder)> changed);
    ~FolderWatch();
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    // Adds folders to the watch; returns those the system would not watch
    // (gone, or past its limit of watches).
    QStringList add(const QStringList &folders);
    void clear();
    int count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace mq
