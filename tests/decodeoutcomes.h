#pragma once
// What every PNG decoding call gives for one file, as text: the tests and the
// fuzz driver compare it between the two decoders.

#include "image.h"
#include "pngdirect.h"

#include <QByteArray>
#include <QString>

// What the decoding calls give for a file: success, error, layout and
// samples, one line each, the same way whichever decoder ran.
inline QByteArray decodeOutcomes(const QString &path, const QByteArray &bytes)
{
    QByteArray out;
    auto note = [&](const char *what, bool ok, const QString &error, const mq::Image &img) {
        out += QByteArray(what) + (ok ? " ok " : " failed ") + error.toUtf8() + ' ' + QByteArray::number(img.width)
               + 'x' + QByteArray::number(img.height) + 'x' + QByteArray::number(img.channels) + ' '
               + QByteArray(reinterpret_cast<const char *>(img.data.data()), qsizetype(img.data.size())).toHex() + '\n';
    };
    mq::Image img;
    QString error;
    bool ok = mq::decodePngBuffer(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                                  img, &error);
    note("buffer", ok, error, img);
    // Whole, short of the bottom rows, past every edge, and the top rows only.
    const int regions[][4] = {{0, 0, 64, 64}, {3, 2, 5, 70}, {-2, -3, 40, 9}, {1, 20, 8, 3}};
    for (const auto &r : regions) {
        for (mq::RegionLayout layout : {mq::RegionLayout::Own, mq::RegionLayout::KeyApplied}) {
            error.clear();
            mq::RegionResult got;
            ok = mq::readRegion({.path = path, .xr = r[0], .yr = r[1], .w = r[2], .h = r[3], .layout = layout}, img,
                                got);
            error = got.error;
            const int fileHeight = got.fileHeight;
            note(layout == mq::RegionLayout::Own ? "region" : "keyed region", ok, error, img);
            out += QByteArray::number(fileHeight) + '\n';
        }
        int channels = 0;
        QByteArray rows;
        error.clear();
        ok = mq::forEachRegionRow(
            path, r[0], r[1], r[2], r[3], channels,
            [&](const std::uint8_t *row) {
                rows += row ? QByteArray(reinterpret_cast<const char *>(row), qsizetype(r[2]) * channels).toHex()
                            : QByteArray("-");
                rows += ',';
            },
            &error);
        out += "rows " + QByteArray::number(ok) + error.toUtf8() + ' ' + QByteArray::number(channels) + ' ' + rows
               + '\n';
    }
    return out;
}
