/*
 * Drives a frame list and a loop checkbox that it is handed, adding a speed box, a status bar
 * label and menu actions around them. The list's current row, the checkbox and the speed box hold
 * the state themselves, so nothing is copied here that could go stale. Menu actions change the row
 * or the speed; turning the onion skin on or off only emits redrawPreview, and the receiver can
 * then ask for the previous row and blend the two pixmaps. The onion action exists only once
 * addActions has run.
 */
#include "playbackcontrols.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <array>

namespace {

// Faster and Slower go through these, in milliseconds a frame.
constexpr std::array<int, 15> kIntervalSteps{10, 20, 25, 33, 40, 50, 60, 80, 100, 120, 160, 200, 250, 500, 1000};
// The frame before shows through this faintly.
constexpr qreal kOnionOpacity = 0.35;

} // namespace

PlaybackControls::PlaybackControls(QListWidget *frames, QCheckBox *loop, QBoxLayout *column, QLayout *playRow,
                                   QStatusBar *statusBar, QObject *parent)
    : QObject(parent),
      m_frames(frames),
      m_loop(loop)
{
    m_speed = new QSpinBox;
    m_speed->setObjectName(QStringLiteral("frameInterval"));
    m_speed->setRange(kMinIntervalMs, kMaxIntervalMs);
    m_speed->setValue(kDefaultIntervalMs);
    m_speed->setSuffix(tr(" ms"));
    m_speed->setAccelerated(true);
    const auto describe = [this](int ms) {
        m_speed->setToolTip(tr("Milliseconds a frame (%1 frames a second)").arg(1000.0 / ms, 0, 'g', 3));
    };
    // The starting value was set before the connection below existed, so the first tooltip has to
    // be written by hand; 80 ms gives 12.5 frames a second. The range starts at 10, which keeps
    // the division away from zero.
    describe(kDefaultIntervalMs);
    connect(m_speed, &QSpinBox::valueChanged, this, describe);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *label = new QLabel(tr("Speed:"));
    label->setBuddy(m_speed);
    row->addWidget(label);
    row->addWidget(m_speed);
    // indexOf gives -1 for a layout that is not directly in the column, and the speed row would
    // then land at the top, at index 0.
    column->insertLayout(column->indexOf(playRow) + 1, row);

    m_frameLabel = new QLabel(statusBar);
    m_frameLabel->setObjectName(QStringLiteral("frameOnShow"));
    statusBar->insertPermanentWidget(0, m_frameLabel);
}

int PlaybackControls::intervalMs() const
{
    return m_speed->value();
}

void PlaybackControls::setIntervalMs(int ms)
{
    // The spin box clamps to its range, so 5 becomes 10 and 5000 becomes 2000.
    m_speed->setValue(ms);
}

bool PlaybackControls::onionSkin() const
{
    // m_onion stays null until addActions has built the menu; until then the onion skin counts as
    // off.
    return m_onion && m_onion->isChecked();
}

void PlaybackControls::addActions(QMenu *view)
{
    // Plain keys, as animation tools have them; a text box that has the
    // focus still gets them as text.
    QAction *back = view->addAction(tr("Pre&vious Frame"), this, [this] { step(-1); });
    back->setShortcut(QKeySequence(Qt::Key_Comma));
    QAction *on = view->addAction(tr("&Next Frame"), this, [this] { step(1); });
    on->setShortcut(QKeySequence(Qt::Key_Period));
    QAction *slower = view->addAction(tr("Slo&wer"), this, [this] { stepSpeed(1); });
    slower->setShortcut(QKeySequence(Qt::Key_BracketLeft));
    QAction *faster = view->addAction(tr("Fa&ster"), this, [this] { stepSpeed(-1); });
    faster->setShortcut(QKeySequence(Qt::Key_BracketRight));

    QAction *loop = view->addAction(tr("&Loop"));
    loop->setCheckable(true);
    loop->setChecked(m_loop->isChecked());
    loop->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    // The box runs playback; the action only mirrors it.
    connect(loop, &QAction::toggled, m_loop, &QCheckBox::setChecked);
    // The two connections do not chase each other, because toggled is emitted only when the state
    // really changes.
    connect(m_loop, &QCheckBox::toggled, loop, &QAction::setChecked);

    m_onion = view->addAction(tr("Onion S&kin"));
    m_onion->setCheckable(true);
    m_onion->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(m_onion, &QAction::toggled, this, &PlaybackControls::redrawPreview);
}

void PlaybackControls::step(int by)
{
    const int count = m_frames->count();
    if (count == 0)
        return;
    const int row = m_frames->currentRow();
    // With no current row, either direction starts at the first frame. Otherwise the step wraps
    // whatever the loop box says; adding count again is needed because % keeps the sign in C++:
    // with 5 frames, row 0 and by -1, -1 becomes 4.
    m_frames->setCurrentRow(row < 0 ? 0 : ((row + by) % count + count) % count);
}

void PlaybackControls::stepSpeed(int by)
{
    // The next step from the value shown, which may have been typed between steps.
    const int ms = m_speed->value();
    int next = ms;
    if (by > 0) {
        // Positive is slower. upper_bound finds the first step strictly above ms, so 80 goes to
        // 100 and a typed 90 also goes to 100; from 1000 on there is none left and the maximum of
        // 2000 is used.
        const auto it = std::upper_bound(kIntervalSteps.begin(), kIntervalSteps.end(), ms);
        next = it == kIntervalSteps.end() ? kMaxIntervalMs : *it;
    } else {
        // lower_bound finds the first step not below ms, and the one before it is strictly faster:
        // 80 goes to 60, a typed 90 to 80, and 2000 to 1000. At 10 there is nothing before it, so
        // the minimum stays.
        const auto it = std::lower_bound(kIntervalSteps.begin(), kIntervalSteps.end(), ms);
        next = it == kIntervalSteps.begin() ? kMinIntervalMs : *(it - 1);
    }
    m_speed->setValue(std::min(next, kMaxIntervalMs));
}

int PlaybackControls::previousRow(int row) const
{
    const int count = m_frames->count();
    // A single frame has no predecessor even when looping, or it would be laid under itself.
    if (row < 0 || row >= count || count < 2)
        return -1;
    if (row > 0)
        return row - 1;
    return m_loop->isChecked() ? count - 1 : -1;
}

void PlaybackControls::showFrame(int row, int count, const QString &path)
{
    if (row < 0 || count <= 0) {
        m_frameLabel->clear();
        m_frameLabel->setToolTip(QString());
        return;
    }
    // The file's name only, so a deep path cannot widen the window; the
    // path is the tooltip.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // Rows count from 0 but are shown from 1. Without any separator slash is -1, so mid(0) keeps
    // the whole path.
    m_frameLabel->setText(tr("Frame %1 of %2: %3").arg(row + 1).arg(count).arg(path.mid(slash + 1)));
    m_frameLabel->setToolTip(path);
}

QString PlaybackControls::frameText() const
{
    return m_frameLabel->text();
}

QPixmap PlaybackControls::withOnionSkin(const QPixmap &current, const QPixmap &previous)
{
    if (current.isNull() || previous.isNull())
        return current;
    // The canvas takes the larger width and the larger height separately: 10 x 10 and 20 x 6 give
    // 20 x 10, with the first drawn at (5, 0) and the second at (0, 2).
    const QSize size = current.size().expandedTo(previous.size());
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted below.
        QPainter painter(&out);
        // Pixels stay pixels, as in the preview itself.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const auto centred = [&](const QPixmap &p) {
            return QPoint((size.width() - p.width()) / 2, (size.height() - p.height()) / 2);
        };
        painter.setOpacity(kOnionOpacity);
        painter.drawPixmap(centred(previous), previous);
        // Full opacity must be back before the current frame is drawn, or it would come out as
        // faint as the one before.
        painter.setOpacity(1.0);
        painter.drawPixmap(centred(current), current);
    }
    return QPixmap::fromImage(out);
}
