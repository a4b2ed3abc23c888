/*
 * Splits a duplicate group by region shape in two passes: the first sizes and counts, the second
 * sorts each member into kept or left out against the winning shape. leftOutLines turns that split
 * into messages and relies on leftOut and leftOutShapes having grown together.
 */
#include "groupshape.h"

namespace mq {

namespace groupshape {

Split byShape(const QStringList &members, const std::function<Shape(const QString &)> &shapeOf)
{
    Split out;
    QList<Shape> shapes;
    QList<int> counts;
    // of[k] is the shape of members[k], so shapeOf runs once per member and the second pass needs
    // no new lookup.
    QList<Shape> of;
    of.reserve(members.size());
    for (const QString &m : members) {
        const Shape s = shapeOf(m);
        of.append(s);
        const qsizetype at = shapes.indexOf(s);
        if (at < 0) {
            shapes.append(s);
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    // Strictly more wins, so the shape met first keeps a tie.
    qsizetype best = 0;
    for (qsizetype k = 1; k < shapes.size(); ++k)
        if (counts[k] > counts[best])
            best = k;
    // With no members the shape stays 0 x 0 and the lists empty; shapes[best] would be out of
    // range.
    if (!shapes.isEmpty())
        out.shape = shapes[best];
    for (qsizetype k = 0; k < members.size(); ++k) {
        if (of[k] == out.shape) {
            out.kept.append(members[k]);
        } else {
            out.leftOut.append(members[k]);
            out.leftOutShapes.append(of[k]);
        }
    }
    return out;
}

QStringList leftOutLines(const QString &key, const Split &split, const QString &advice)
{
    QStringList lines;
    for (qsizetype k = 0; k < split.leftOut.size(); ++k)
        lines << QStringLiteral("%1: left out of duplicate group %2, its region is %3 x %4 pixels and the "
                                "group's %5 x %6; %7")
                     .arg(split.leftOut[k], key)
                     .arg(split.leftOutShapes[k].width)
                     .arg(split.leftOutShapes[k].height)
                     .arg(split.shape.width)
                     .arg(split.shape.height)
                     .arg(advice);
    return lines;
}

} // namespace groupshape

} // namespace mq
