/*
 * One shared flag, set by each text change and recomputed on every vertical scroll, decides
 * whether a later range change scrolls to the end again.
 */
#include "infopane.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <memory>

void keepLastLineInView(QPlainTextEdit *pane)
{
    auto follows = std::make_shared<bool>(true);
    auto showLast = [pane] {
        QScrollBar *across = pane->horizontalScrollBar();
        across->setValue(across->minimum());
        QScrollBar *down = pane->verticalScrollBar();
        down->setValue(down->maximum());
    };
    QScrollBar *down = pane->verticalScrollBar();
    QObject::connect(pane, &QPlainTextEdit::textChanged, pane, [follows, showLast] {
        *follows = true;
        showLast();
    });
    // The range grows after the append, when the pane lays itself out anew.
    QObject::connect(down, &QScrollBar::rangeChanged, pane, [follows, showLast] {
        if (*follows)
            showLast();
    });
    // A growing range leaves the value alone, so the flag still holds when rangeChanged reads it.
    // Scrolling to 40 of 100 clears it; reaching 100 sets it.
    QObject::connect(down, &QScrollBar::valueChanged, pane,
                     [follows, down](int value) { *follows = value == down->maximum(); });
}
