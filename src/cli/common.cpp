/*
 * Holds what the commands share: the wording and exit status of usage errors, and the way from
 * ROOT arguments to loaded sprite metadata. expandRoots runs first where ROOT may be left out or
 * may name a parent folder, and its list then goes to loadRoots. loadRoots fills the spriteHandler
 * globals, and the commands read their sprites and load problems from there.
 */
#include "commands.h"
#include "inputfiles.h"
#include "savestate.h"
#include "spritehandler.h"

#include <QDir>
#include <QFileInfo>

using namespace mq;

int usageError(CommandIo &io, const QString &command, const QString &fault)
{
    // The first word picks the help page: "vanilla build" leads to "mothquill help vanilla".
    const QString topic = command.section(QLatin1Char(' '), 0, 0);
    // Output already buffered goes out first, so the error follows it.
    io.out.flush();
    io.err << "mothquill" << (command.isEmpty() ? QString() : QLatin1Char(' ') + command) << ": " << fault << '\n'
           << "Try 'mothquill help"
           << (topic.isEmpty() || topic == QLatin1String("help") ? QString() : QLatin1Char(' ') + topic) << "'.\n";
    io.err.flush();
    return 2;
}

QString unexpected(const QString &argument)
{
    return QStringLiteral("unexpected argument '%1'").arg(argument);
}

QString unknownOption(const QString &option)
{
    return QStringLiteral("unknown option '%1'").arg(option);
}

QString needsValue(const QString &option)
{
    return QStringLiteral("'%1' needs a value").arg(option);
}

// "-5" and "--" count as options too; "-" alone and an empty string do not.
bool isOption(const QString &argument)
{
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-'));
}

void expandRoots(QStringList &roots, CommandIo &io)
{
    if (roots.isEmpty()) {
        QByteArray bytes;
        QString fault;
        // On failure the list stays empty, and the caller reports that no root was given.
        if (!savestate::read(bytes, &fault))
            return;
        const savestate::Decoded state = savestate::decode(bytes);
        if (!state.hasOpenFolders || state.openFolders.isEmpty())
            return;
        for (const QString &folder : state.openFolders)
            roots << QDir::fromNativeSeparators(folder);
        io.err << "using the " << roots.size() << (roots.size() == 1 ? " root folder" : " root folders")
               << " of the window's saved state (" << QDir::toNativeSeparators(savestate::filePath()) << ")\n";
        io.err.flush();
        return;
    }
    QStringList expanded;
    for (const QString &root : std::as_const(roots)) {
        const QFileInfo info(root);
        // A folder with its own metadata file stands for itself, even if it holds other roots. A
        // path that is no folder is kept as given, so that loadRoots can name it in its error.
        const QStringList inside = info.isDir() && !QFileInfo::exists(spriteHandler::metadataPath(root))
                                       ? spriteHandler::rootFoldersIn(root)
                                       : QStringList();
        if (inside.isEmpty()) {
            expanded << root;
            continue;
        }
        io.err << "using " << inside.size() << (inside.size() == 1 ? " root folder" : " root folders") << " of "
               << QDir::toNativeSeparators(root) << '\n';
        expanded << inside;
    }
    io.err.flush();
    roots = expanded;
}

bool loadRoots(const QStringList &roots, CommandIo &io)
{
    if (roots.isEmpty()) {
        io.err << "no root folder given\n";
        return false;
    }
    QStringList files;
    QString base;
    for (const QString &root : roots) {
        const QFileInfo info(root);
        // Only whether it is there: a metadata file that is there but no regular
        // file is the loader's to name.
        if (!info.isDir() || !QFileInfo::exists(spriteHandler::metadataPath(root))) {
            if (!info.exists() && !mq::undecodableName(root).isEmpty())
                io.err << "not a root folder: " << root << " (" << mq::missingReason(root) << ")\n";
            else
                io.err << "not a root folder: " << root << " (no 0.Atlases/SpriteInfo.json)\n";
            return false;
        }
        // Cleaning matters for the comparison of parents: "/d/Knight/" with its slash would give
        // "/d/Knight" as parent, where "/d/Knight" gives "/d".
        const QString clean = QDir::cleanPath(info.absoluteFilePath());
        const QString parent = QFileInfo(clean).path();
        if (base.isEmpty()) {
            base = parent;
        } else if (parent != base) {
            io.err << "all root folders must be in the same folder: " << root << " is not in " << base << '\n';
            return false;
        }
        files << spriteHandler::metadataPath(clean);
    }
    // Shared state is first touched here, after every root has passed, so a refused list leaves
    // the earlier base path in place.
    spriteHandler::basepath = base;
    spriteHandler::loadSpriteInfo(files);
    for (const QString &problem : std::as_const(spriteHandler::loadProblems))
        io.err << problem << '\n';
    io.err.flush();
    // One loaded file is enough for true; callers that need all of them must also look at
    // loadProblems.
    return !spriteHandler::dataArray.isEmpty();
}
