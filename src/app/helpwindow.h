#pragma once
// Help > User Guide: the guide shown inside the program, so it reads offline
// and needs no program registered for Markdown. Its images load from the
// guide's own folder. One window per main window; asking again raises it.

#include <QWidget>

class QTextBrowser;
class QTimer;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    QTextBrowser *browser() const { return m_browser; }

    // The guide in the resources folder (build tree, portable folder) or
    // where an install puts the documentation; the README where no guide is
    // found; "" for neither.
    static QString guidePath(const QString &resourcesDir, const QString &programDir);

    // Shows the Markdown file at path (the guide, or the README when the
    // guide is missing) in the window parent already has, or in a new one.
    static HelpWindow *showGuide(QWidget *parent, const QString &path);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Shows each picture at its own size, or narrower to fit the window, so
    // no page needs scrolling sideways.
    void fitImages();

    QTextBrowser *m_browser;
    QTimer *m_fitDelay;
};
