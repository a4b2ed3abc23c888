#pragma once
// What an animator needs beside Play Animation: the speed (milliseconds a
// frame, 80 unless changed), a step one frame back or on, Loop (the Autoplay
// box under another name, so menu and box are one setting), and an onion
// skin that shows the frame before faintly under the one on show. The frame
// on show is named in the status bar.

#include <QObject>
#include <QPixmap>
#include <QString>

class QAction;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QLayout;
class QListWidget;
class QMenu;
class QSpinBox;
class QStatusBar;

class PlaybackControls : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 80;
    static constexpr int kMinIntervalMs = 10;
    static constexpr int kMaxIntervalMs = 2000;

    // The speed box goes into column just under playRow, the row of Play
    // Animation, which has no room to spare; the frame name into the status bar.
    PlaybackControls(QListWidget *frames, QCheckBox *loop, QBoxLayout *column, QLayout *playRow, QStatusBar *statusBar,
                     QObject *parent);

    int intervalMs() const;
    void setIntervalMs(int ms);
    QSpinBox *speedBox() const { return m_speed; }
    bool onionSkin() const;

    // Previous Frame, Next Frame, Slower, Faster, Loop, Onion Skin.
    void addActions(QMenu *view);

    // The row before the one on show, as the loop plays them: the last row
    // before row 0 when looping, none (-1) otherwise.
    int previousRow(int row) const;
    // Names the frame on show (row of count, its relative path); row -1 clears.
    void showFrame(int row, int count, const QString &path);
    QString frameText() const;

    // previous faintly, then current over it, both centred on a canvas of
    // the larger size.
    static QPixmap withOnionSkin(const QPixmap &current, const QPixmap &previous);

signals:
    // The preview must be drawn again (the onion skin was turned on or off).
    void redrawPreview();

private:
    void step(int by);
    void stepSpeed(int by);

    QListWidget *m_frames;
    QCheckBox *m_loop;
    QSpinBox *m_speed;
    QLabel *m_frameLabel;
    QAction *m_onion = nullptr;
};
