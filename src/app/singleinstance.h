#pragma once
// One window per user: a second start hands the folders it was given to the
// running window over a local socket named for the user's state folder, and
// the running window adds them and comes forward.

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace singleinstance {

// The socket's name: one per user (and per state folder, so a test's home
// has its own).
QString serverName();

// Sends the folders to the running window; false when no window answered
// within timeoutMs.
bool handOver(const QStringList &folders, int timeoutMs);

// The running window's end. Only the words sent are read, and only as folder
// paths; a sender that is not the same user is refused where the platform
// can tell.
class Listener : public QObject {
    Q_OBJECT
public:
    explicit Listener(QObject *parent = nullptr);
    // False when the socket could not be set up; the window runs without it.
    bool listen();

signals:
    void foldersReceived(const QStringList &folders);

private:
    void accept();
    void read(QLocalSocket *socket);
    QLocalServer *m_server;
};

} // namespace singleinstance
