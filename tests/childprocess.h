#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test
// process itself: a file size limit, or a call that might block for ever.

#include <QByteArray>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childprocess {

struct Result {
    bool finished = false; // exited normally with status 0 (not killed, not timed out)
    QByteArray report;     // what the body returned
};

struct Child {
    pid_t pid = -1;
    int fd = -1; // the read end of the pipe the child reports on
};

// Forks; the child ignores SIGXFSZ, limits the size of any file it writes to
// fileSizeLimit bytes (0 = no limit), so the kernel refuses bytes past it
// with EFBIG, is killed after timeoutSeconds, runs body and sends back what
// body returns. Several children may run at once; finish() collects each.
inline Child start(const std::function<QByteArray()> &body, long long fileSizeLimit = 0, int timeoutSeconds = 30)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        if (fileSizeLimit > 0) {
            rlimit rl{};
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = rlim_t(fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(3);
        }
        alarm(unsigned(timeoutSeconds));
        const QByteArray report = body();
        qsizetype done = 0;
        while (done < report.size()) {
            const ssize_t n = write(fds[1], report.constData() + done, size_t(report.size() - done));
            if (n <= 0)
                _exit(4);
            done += n;
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

inline Result finish(const Child &child)
{
    Result result;
    if (child.pid < 0)
        return result;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(child.fd, buf, sizeof buf)) > 0)
        result.report.append(buf, qsizetype(n));
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    result.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

inline Result run(const std::function<QByteArray()> &body, long long fileSizeLimit = 0, int timeoutSeconds = 30)
{
    return finish(start(body, fileSizeLimit, timeoutSeconds));
}

} // namespace childprocess
#endif
