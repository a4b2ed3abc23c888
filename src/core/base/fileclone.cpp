#include "fileclone.h"

#include "inputfiles.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mq {

bool cloneFileInto(std::intptr_t targetFd, const QString &source, qint64 maxBytes)
{
#if defined(Q_OS_LINUX) && defined(FICLONE)
    const int from = ::open(fsPath(source).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (from < 0)
        return false;
    struct stat st {};
    // A FIFO or a device is never cloned, nor a file beyond the bound.
    const bool ok = ::fstat(from, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes
                    && ::ioctl(int(targetFd), FICLONE, from) == 0;
    ::close(from);
    return ok;
#else
    // Windows (block cloning is for ReFS only) and other systems copy the bytes.
    Q_UNUSED(targetFd);
    Q_UNUSED(source);
    Q_UNUSED(maxBytes);
    return false;
#endif
}

} // namespace mq
