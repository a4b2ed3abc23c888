#include "helpwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window), m_browser(new QTextBrowser(this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Mothquill Creator User Guide"));
    resize(820, 700);
    m_browser->setObjectName(QStringLiteral("guideText"));
    // Web links go to the browser; links between pages of the guide stay here.
    m_browser->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
}

QString HelpWindow::guidePath(const QString &resourcesDir, const QString &programDir)
{
    const QStringList folders{
        resourcesDir,
        QDir::cleanPath(resourcesDir + QStringLiteral("/../doc/mothquill-creator")),
        QDir::cleanPath(programDir + QStringLiteral("/../share/doc/mothquill-creator")),
    };
    for (const QString &name : {QStringLiteral("/guide.md"), QStringLiteral("/README.md")})
        for (const QString &folder : folders)
            if (QFileInfo(folder + name).isFile())
                return folder + name;
    return QString();
}

HelpWindow *HelpWindow::showGuide(QWidget *parent, const QString &path)
{
    auto *window = parent ? parent->findChild<HelpWindow *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new HelpWindow(parent);
    // The file's own URL as source: its images and links resolve beside it.
    const QUrl source = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (window->m_browser->source() != source)
        window->m_browser->setSource(source, QTextDocument::MarkdownResource);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
