// The animation browser: the animation list and its filter, the frames of the
// animation on show (watched for an editor's saves), the preview and playback.

#include "mainwindow.h"

#include "offthread.h"
#include "playbackcontrols.h"
#include "preview.h"
#include "spritehandler.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFont>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

qsizetype lastSeparator(QStringView path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

// The animation name of a relative path, without copying it.
QStringView animationOf(QStringView path)
{
    const qsizetype last = lastSeparator(path);
    if (last < 0)
        return {};
    const QStringView head = path.left(last);
    return head.mid(lastSeparator(head) + 1);
}

} // namespace

void MainWindow::showAnimations(const QStringList &animations)
{
    // Refill both lists without a repaint per item; the table was rebuilt
    // already, so the old frame rows must go before anything reads them.
    listWidget_3->setUpdatesEnabled(false);
    listWidget_4->setUpdatesEnabled(false);
    listWidget_3->clear();
    listWidget_3->addItems(animations);
    m_edits.markAnimations(listWidget_3);
    listWidget_4->clear();
    m_frameRows.clear();
    listWidget_3->setCurrentRow(0);
    listWidget_4->setUpdatesEnabled(true);
    listWidget_3->setUpdatesEnabled(true);
}

void MainWindow::filterAnimations()
{
    showAnimations(spriteHandler::loadAnimations(animationFilter->text()));
}

void MainWindow::animationChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    // The same names loadSprites gives, plus the row each one stands for.
    const QString animation = current->text();
    const QStringList &paths = spriteHandler::spritePath;
    QStringList names;
    QList<int> rows;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (animationOf(paths[i]) == animation) {
            names << spriteHandler::spriteName(paths[i]);
            rows << int(i);
        }
    }
    listWidget_4->setUpdatesEnabled(false);
    listWidget_4->clear();
    m_frameRows = std::move(rows);
    listWidget_4->addItems(names);
    m_edits.markFrames(listWidget_4, m_frameRows, listWidget_3);
    // The status bar and the tooltip name the file and, where known, its
    // state (the word markFrames gave as tooltip).
    for (int k = 0; k < listWidget_4->count() && k < m_frameRows.size(); ++k) {
        QListWidgetItem *item = listWidget_4->item(k);
        const QString path = spriteHandler::spritePath.value(m_frameRows[k]);
        const QString state = item->toolTip();
        const QString tip = state.isEmpty() ? path : tr("%1 (%2)").arg(path, state);
        item->setStatusTip(tip);
        item->setToolTip(tip);
    }
    listWidget_4->setCurrentRow(0);
    listWidget_4->setUpdatesEnabled(true);
    watchFrames();
}

void MainWindow::watchFrames()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    QSet<QString> paths;
    for (const int row : std::as_const(m_frameRows)) {
        const QString file = spriteHandler::fullPath(spriteHandler::spritePath.value(row));
        if (QFileInfo(file).isFile())
            paths.insert(file);
        const QString folder = QFileInfo(file).absolutePath();
        if (QFileInfo(folder).isDir())
            paths.insert(folder);
    }
    if (!paths.isEmpty())
        m_watcher->addPaths(paths.values());
}

void MainWindow::refreshFrames()
{
    QListWidgetItem *animation = listWidget_3->currentItem();
    if (!animation)
        return;
    const int frame = listWidget_4->currentRow();
    animationChanged(animation, nullptr);
    if (frame > 0 && frame < listWidget_4->count())
        listWidget_4->setCurrentRow(frame);
    else if (!m_lastPreviewPath.isEmpty())
        updatePreview(m_lastPreviewPath); // the same frame, perhaps a new picture
}

void MainWindow::refresh()
{
    if (waitsForWork([this] { refresh(); }))
        return;
    if (listWidget_2->count() == 0)
        return;
    showEditSummary();
    for (int i = 0; i < listWidget_3->count(); ++i) {
        QListWidgetItem *item = listWidget_3->item(i);
        QFont font = item->font();
        font.setBold(false);
        item->setFont(font);
        item->setToolTip(QString());
    }
    m_edits.markAnimations(listWidget_3);
    refreshFrames();
}

void MainWindow::spriteChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (!current)
        return;
    // Preview the row this list entry was filled from: frame names such as
    // "0.png" recur in every animation, so a name alone is ambiguous.
    const QStringList &paths = spriteHandler::spritePath;
    const int k = listWidget_4->row(current);
    if (k >= 0 && k < m_frameRows.size() && m_frameRows[k] < paths.size())
        updatePreview(paths[m_frameRows[k]]);
    else
        spritePreview->setPixmap(QPixmap());
}

void MainWindow::updatePreview(const QString &path)
{
    spritePreview->setScaledContents(false);
    spritePreview->setAlignment(Qt::AlignCenter);
    QPixmap pixmap = previewPixmap(spriteHandler::fullPath(path));
    const int row = listWidget_4->currentRow();
    const bool onShow = row >= 0 && row < m_frameRows.size()
                        && spriteHandler::spritePath.value(m_frameRows[row]) == path;
    if (onShow && m_playback->onionSkin()) {
        const int before = m_playback->previousRow(row);
        if (before >= 0 && before < m_frameRows.size())
            pixmap = PlaybackControls::withOnionSkin(
                pixmap, previewPixmap(spriteHandler::fullPath(spriteHandler::spritePath.value(m_frameRows[before]))));
    }
    pixmap = untouchedPreview(path, pixmap);
    m_playback->showFrame(onShow ? row : -1, listWidget_4->count(), path);
    m_previewSize = pixmap.size();
    // Nearest neighbour at the screen's own pixels: a zoomed sprite shows its
    // pixels as they are, at any display scale.
    spritePreview->setPixmap(atDevicePixels(pixmap, zoomFactor(), spritePreview->devicePixelRatioF()));
    m_lastPreviewPath = path;
    emit previewShown(path);
}

void MainWindow::setZoom(int factor)
{
    m_zoom = std::max(1, factor);
    m_zoomLabel->setText(tr("Zoom: %1%").arg(m_zoom * 100));
    if (!m_lastPreviewPath.isEmpty() && !spritePreview->pixmap().isNull())
        updatePreview(m_lastPreviewPath);
}

int MainWindow::fitZoom() const
{
    if (m_previewSize.isEmpty())
        return 1;
    const QSize box = spritePreview->contentsRect().size();
    const qreal dpr = spritePreview->devicePixelRatioF();
    // Logical size drawn at zoom, rounded to device pixels as atDevicePixels does.
    const auto fits = [&](int zoom) {
        const qreal across = devicePixelsPerPixel(zoom, dpr) / dpr;
        return m_previewSize.width() * across <= box.width() && m_previewSize.height() * across <= box.height();
    };
    int zoom = std::max(1, std::min(box.width() / m_previewSize.width(), box.height() / m_previewSize.height()));
    while (zoom > 1 && !fits(zoom))
        --zoom;
    while (fits(zoom + 1))
        ++zoom;
    return zoom;
}

void MainWindow::scheduleFrame()
{
    m_chainRunning = true;
    QTimer::singleShot(m_playback->intervalMs(), this, &MainWindow::frameTimer);
}

void MainWindow::playAnimation()
{
    if (listWidget_4->count() < 1 || autoplayAnimation->isChecked() || m_chainRunning)
        return;
    playAnimationButton->setEnabled(false);
    listWidget_4->setCurrentRow(0);
    scheduleFrame();
}

void MainWindow::updateAutoplay(int value)
{
    // A running chain sees Autoplay at its next wrap; a second chain would
    // step the frames twice as fast.
    if (value != Qt::Checked || listWidget_4->count() < 1 || m_chainRunning)
        return;
    playAnimationButton->setEnabled(false);
    listWidget_4->setCurrentRow(0);
    scheduleFrame();
}

void MainWindow::frameTimer()
{
    // The sprite table is the work's meanwhile: the step waits for it.
    if (offthread::busy()) {
        QTimer::singleShot(m_playback->intervalMs(), this, &MainWindow::frameTimer);
        return;
    }
    m_chainRunning = false;
    ++m_playbackSteps;
    const int count = listWidget_4->count();
    if (count == 0)
        return;
    const int next = listWidget_4->currentRow() + 1;
    if (next >= count) {
        listWidget_4->setCurrentRow(0);
        if (autoplayAnimation->isChecked())
            scheduleFrame();
        else
            playAnimationButton->setEnabled(true);
        return;
    }
    listWidget_4->setCurrentRow(next);
    scheduleFrame();
}
