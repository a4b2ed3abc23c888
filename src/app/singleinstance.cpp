/*
 * Passes folder paths from a second process to the one already listening on a local socket whose
 * name both derive from the state folder. The sender writes a greeting, one path per line and an
 * empty line, then waits for a short answer. The listener gathers bytes per socket until that
 * empty line, keeps the paths that name existing absolute folders, answers and emits them. Both
 * ends share the greeting and the answer, so a change to either breaks hand-over between differing
 * builds.
 */
#include "singleinstance.h"

#include "savestate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace mq;

namespace singleinstance {

namespace {

// A hand-over is a few folder paths; anything longer is not one.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr int kMaxFolders = 256;
const char kGreeting[] = "mothquill-creator folders\n";
const char kThanks[] = "ok\n";

// Same user as this process. Elsewhere the socket's own access rights
// (UserAccessOption) keep other users out.
bool sameUser(const QLocalSocket *socket)
{
#if defined(Q_OS_LINUX)
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == getuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

} // namespace

QString serverName()
{
    // The path is made absolute and cleaned first, so that different spellings of one folder hash
    // to the same name.
    const QByteArray folder = QDir::cleanPath(QFileInfo(savestate::folder()).absoluteFilePath()).toUtf8();
    return QStringLiteral("mothquill-creator-")
           + QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
}

bool handOver(const QStringList &folders, int timeoutMs)
{
    // One clock covers every attempt and wait, so together they share timeoutMs. The max with 1
    // keeps a spent budget from becoming -1, which Qt takes as waiting without limit.
    QElapsedTimer clock;
    clock.start();
    // The running window may have its lock but not yet its socket.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (socket.waitForConnected(std::max(1, int(timeoutMs - clock.elapsed())))) {
            QByteArray message = kGreeting;
            for (const QString &folder : folders)
                message += folder.toUtf8() + '\n';
            // With the newline before it this makes the "\n\n" that Listener::read waits for, even
            // when folders is empty, as the greeting ends in a newline too.
            message += '\n';
            socket.write(message);
            if (!socket.waitForBytesWritten(std::max(1, int(timeoutMs - clock.elapsed()))))
                return false;
            QByteArray answer;
            while (!answer.contains('\n') && clock.elapsed() < timeoutMs
                   && socket.waitForReadyRead(std::max(1, int(timeoutMs - clock.elapsed()))))
                answer += socket.readAll();
            return answer == kThanks;
        }
        // Stops when the pause would use up what is left: with timeoutMs 1000, an attempt that
        // fails at 800 ms is the last.
        if (clock.elapsed() + 200 >= timeoutMs)
            return false;
        QThread::msleep(200);
    }
}

Listener::Listener(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &Listener::accept);
}

bool Listener::listen()
{
    // Called with the window's lock held: a socket left behind is a crashed
    // window's.
    QLocalServer::removeServer(serverName());
    return m_server->listen(serverName());
}

void Listener::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Bytes that came before readyRead was connected would raise no signal here, so look once
        // now.
        read(socket);
    }
}

void Listener::read(QLocalSocket *socket)
{
    if (socket->property("mqDone").toBool())
        return;
    QByteArray buffer = socket->property("mqBuffer").toByteArray();
    // Asks for at most one byte over the limit, enough to tell a message that is too long from one
    // that just fits.
    buffer += socket->read(kMaxMessageBytes + 1 - buffer.size());
    // A message may arrive in pieces, so a short buffer need only match the start of the greeting;
    // sizeof counts the closing NUL, hence the - 1.
    if (buffer.size() > kMaxMessageBytes || !QByteArray(kGreeting).startsWith(buffer.left(int(sizeof kGreeting) - 1))) {
        socket->abort();
        return;
    }
    socket->setProperty("mqBuffer", buffer);
    if (!buffer.endsWith("\n\n") || buffer.size() < int(sizeof kGreeting))
        return;
    socket->setProperty("mqDone", true);
    QStringList folders;
    const QList<QByteArray> lines = buffer.mid(int(sizeof kGreeting) - 1).split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty() || folders.size() >= kMaxFolders)
            continue;
        // Paths only: absolute folders that exist, nothing else is acted on.
        const QString path = QString::fromUtf8(line);
        if (QDir::isAbsolutePath(path) && QFileInfo(path).isDir())
            folders << QDir::cleanPath(path);
    }
    socket->write(kThanks);
    socket->flush();
    emit foldersReceived(folders);
}

} // namespace singleinstance
