#pragma once
// A duplicate group's key is a fingerprint of pixels alone, so regions of
// different shapes showing the same pixels (two empty frames of 2 x 8 and
// 8 x 2) share one. A copy between them would land outside the smaller
// region or leave part of the larger one, so a group keeps the members of
// one shape only and names the others.
//
// The group's shape is the one most of its members have; a tie goes to the
// shape met first in group order, so a table's first member decides when
// nothing else does.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace mq {

namespace groupshape {

struct Shape {
    int width = 0;
    int height = 0;
    bool operator==(const Shape &) const = default;
};

struct Split {
    Shape shape;                // the group's shape
    QStringList kept;           // members of that shape, in group order
    QStringList leftOut;        // the others, in group order
    QList<Shape> leftOutShapes; // parallel to leftOut
};

// Members as given, each sized by shapeOf.
Split byShape(const QStringList &members, const std::function<Shape(const QString &)> &shapeOf);

// One line per member left out, naming the group and ending with advice,
// e.g. "Knight/Idle/002.png: left out of duplicate group 123, its region is
// 8 x 2 pixels and the group's 2 x 8; keep it in step by hand".
QStringList leftOutLines(const QString &key, const Split &split, const QString &advice);

} // namespace groupshape

} // namespace mq
