#pragma once
// A FAT or exFAT file system in a small image file, mounted through FUSE, for
// tests of what users' sticks and cards do: names that fold case, no change
// time of their own, no O_TMPFILE. Needs root, /dev/fuse and the fusefat or
// exfat-fuse programs (exFAT also a loop device); where any is missing,
// mount() says why and the test skips.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class FuseImage {
public:
    enum class Kind { Fat, ExFat };

    // Makes and mounts an image of sizeMiB; null with *whyNot set when this
    // machine cannot.
    static std::unique_ptr<FuseImage> mount(Kind kind, int sizeMiB, QString *whyNot);
    ~FuseImage(); // unmounts and frees the loop device

    FuseImage(const FuseImage &) = delete;
    FuseImage &operator=(const FuseImage &) = delete;

    QString path() const { return m_mountPoint; }

private:
    FuseImage() = default;
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QString m_loopDevice;
};

} // namespace testsupport

// Skips the test with the reason when the file system cannot be had here.
// clang-format off
#define MQ_FUSE_IMAGE_OR_SKIP(var, kind, sizeMiB)                                                   \
    QString var##WhyNot;                                                                            \
    const auto var = testsupport::FuseImage::mount(kind, sizeMiB, &var##WhyNot);                    \
    if (!var)                                                                                       \
        QSKIP(qPrintable(var##WhyNot));
// clang-format on
