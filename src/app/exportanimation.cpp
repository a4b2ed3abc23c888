// File > Export Animation...: the animation on show as an animated WebP or
// GIF, at the preview's zoom and the speed box's milliseconds a frame,
// encoded on a worker while the window keeps answering.

#include "mainwindow.h"

#include "animationexport.h"
#include "dialogs.h"
#include "numerus.h"
#include "offthread.h"
#include "playbackcontrols.h"
#include "spritehandler.h"

#include <QDir>
#include <QFileInfo>

using namespace mq;

// Works in three stages: the choices are read on the GUI thread, the frames are read and encoded
// in one worker call, and the outcome is reported back in the window. The returns before the
// "Exporting" line leave nothing written.
void MainWindow::exportAnimation()
{
    if (waitsForWork([this] { exportAnimation(); }))
        return;
    const QString title = tr("Export Animation");
    QListWidgetItem *animation = listWidget_3->currentItem();
    if (!animation || m_frameRows.isEmpty()) {
        warn(title, tr("Load the animations and choose the one to export first."));
        return;
    }
    const QString name = animation->text();
    QStringList files;
    for (const int row : std::as_const(m_frameRows))
        files << spriteHandler::fullPath(spriteHandler::spritePath.value(row));

    // The output folder box is used only while it names an existing folder; a half-typed or
    // deleted one falls back to the dialogs' start folder.
    const QString folder = QFileInfo(lineEdit->text()).isDir() ? lineEdit->text() : dialogs::startFolder();
    const QString file = dialogs::getSaveFileName(this, title, QDir(folder).filePath(name + QStringLiteral(".webp")),
                                                  tr("Animated WebP (*.webp);;Animated GIF (*.gif)"));
    if (file.isEmpty())
        return;
    // The typed ending decides the format, not the filter picked in the dialog.
    const std::optional<mq::AnimationFormat> format = mq::animationFormatFor(file);
    if (!format) {
        warn(title,
             tr("%1 ends in neither .webp nor .gif; please choose one of them.").arg(QDir::toNativeSeparators(file)));
        return;
    }
    // Delay and zoom are fixed before the worker starts. The window keeps answering meanwhile, so
    // a change to either must not reach a running export or the closing message.
    const int delay = m_playback->intervalMs();
    const int zoom = zoomFactor();
    appendInfoNow(tr("Exporting %1...").arg(name));
    const mq::AnimationExportReport report = offthread::result([&] {
        mq::AnimationExportOptions options;
        options.format = *format;
        options.zoom = zoom;
        // A shared animation plays on; one pass at this speed is gone at once.
        options.loop = true;
        mq::AnimationExportReport failed;
        QString unreadable;
        if (!mq::readAnimationFrames(files, zoom, options.frames, failed.error, unreadable)) {
            // A named file goes into the message; without one the reader's own error text stands
            // alone. ok is left at its default, which has to mean failure for the branch below to
            // be taken.
            if (!unreadable.isEmpty())
                failed.error = tr("%1 cannot be read (%2)").arg(QDir::toNativeSeparators(unreadable), failed.error);
            return failed;
        }
        // Needs the frames already read, since their number sets the length: 12 frames at 80 ms
        // give a list of twelve 80s.
        options.delaysMs.assign(options.frames.size(), delay);
        return mq::exportAnimation(file, options);
    });
    if (!report.ok) {
        appendInfo(tr("The animation was not exported."));
        warn(title, tr("%1 could not be written: %2.").arg(QDir::toNativeSeparators(file), report.error));
        return;
    }
    const QString frames = numerus::counted("MainWindow", QT_TRANSLATE_N_NOOP("MainWindow", "%n frame(s)"),
                                            report.frames, "frame", "frames");
    appendInfo(tr("Exported %1 to %2: %3 of %4x%5, %6 ms a frame.")
                   .arg(name, QDir::toNativeSeparators(file), frames)
                   .arg(report.width)
                   .arg(report.height)
                   .arg(delay));
    if (report.quantisedFrames)
        appendInfo(tr("%1 of more than 256 colours reduced to 256 for the GIF.")
                       .arg(numerus::counted("MainWindow", QT_TRANSLATE_N_NOOP("MainWindow", "%n frame(s)"),
                                             report.quantisedFrames, "frame", "frames")));
}
