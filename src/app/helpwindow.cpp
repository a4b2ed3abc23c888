#include "helpwindow.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Where the document keeps a picture: its name resolved against the page, so
// every Qt version finds the same entry.
QUrl resourceKey(const QTextDocument &doc, const QString &name)
{
    return doc.baseUrl().resolved(QUrl(name));
}

// A picture as the browser loads it (the file's bytes), decoded once and kept
// in the document; null when it cannot be loaded.
QImage pictureOf(QTextDocument &doc, const QString &name)
{
    const QUrl key = resourceKey(doc, name);
    const QVariant v = doc.resource(QTextDocument::ImageResource, key);
    if (v.typeId() == QMetaType::QImage)
        return v.value<QImage>();
    if (v.typeId() == QMetaType::QPixmap)
        return v.value<QPixmap>().toImage();
    if (v.typeId() != QMetaType::QByteArray)
        return QImage();
    const QImage image = QImage::fromData(v.toByteArray());
    if (!image.isNull())
        doc.addResource(QTextDocument::ImageResource, key, image);
    return image;
}

constexpr int kOriginalName = QTextFormat::UserProperty + 1;

} // namespace

HelpWindow::HelpWindow(QWidget *parent)
    : QWidget(parent, Qt::Window),
      m_browser(new QTextBrowser(this)),
      m_fitDelay(new QTimer(this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Mothquill Creator User Guide"));
    // Wide enough for the pictures at their own size, where the screen allows.
    QSize size(1000, 760);
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 0.9);
    resize(size);
    m_browser->setObjectName(QStringLiteral("guideText"));
    m_fitDelay->setSingleShot(true);
    m_fitDelay->setInterval(100);
    connect(m_fitDelay, &QTimer::timeout, this, &HelpWindow::fitImages);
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
    window->fitImages();
    window->raise();
    window->activateWindow();
    return window;
}

void HelpWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Once the size settles: a drag would scale every picture at each step.
    m_fitDelay->start();
}

void HelpWindow::fitImages()
{
    QTextDocument *doc = m_browser->document();
    const int room = int(m_browser->viewport()->width() - 2 * doc->documentMargin() - 8);
    if (room < 50)
        return;
    struct Picture {
        int from;
        int length;
        QTextImageFormat format;
    };
    QList<Picture> pictures;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment f = it.fragment(); f.charFormat().isImageFormat())
                pictures.append({f.position(), f.length(), f.charFormat().toImageFormat()});
    const qreal ratio = devicePixelRatioF();
    for (Picture &p : pictures) {
        // A picture shown narrower is a smoothly scaled copy under a name of
        // its own; the guide's name stays on the format for the next fit.
        QString original = p.format.stringProperty(kOriginalName);
        if (original.isEmpty())
            original = p.format.name();
        const QImage picture = pictureOf(*doc, original);
        if (picture.isNull())
            continue;
        const QSize size = picture.size();
        QString name = original;
        int width = size.width();
        if (width > room) {
            width = room;
            const QUrl scaledKey = resourceKey(*doc, original + QStringLiteral("?width=%1").arg(width));
            name = scaledKey.toString();
            if (!doc->resource(QTextDocument::ImageResource, scaledKey).isValid()) {
                QImage scaled = picture.scaledToWidth(qRound(width * ratio), Qt::SmoothTransformation);
                scaled.setDevicePixelRatio(ratio);
                doc->addResource(QTextDocument::ImageResource, scaledKey, scaled);
            }
        }
        if (p.format.name() == name)
            continue;
        // The copy for the former width goes; one copy is kept per picture.
        if (p.format.name() != original)
            doc->addResource(QTextDocument::ImageResource, QUrl(p.format.name()), QVariant());
        p.format.setProperty(kOriginalName, original);
        p.format.setName(name);
        p.format.setWidth(width);
        p.format.setHeight(qreal(size.height()) * width / size.width());
        QTextCursor cursor(doc);
        cursor.setPosition(p.from);
        cursor.setPosition(p.from + p.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(p.format);
    }
}
