#pragma once
// What the files that use libspng share: an owned context, its error texts,
// and taking the encoded bytes out of an encoder.

#include <QString>

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace mq::spngsupport {

struct CtxFree {
    void operator()(spng_ctx *c) const { spng_ctx_free(c); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

inline bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

inline QString spngText(int code)
{
    return QString::fromUtf8(spng_strerror(code));
}

// The PNG an encoder with SPNG_ENCODE_TO_BUFFER has written.
inline bool takeEncoded(spng_ctx *ctx, std::vector<std::uint8_t> &png, QString *error)
{
    int rc = 0;
    std::size_t len = 0;
    void *buf = spng_get_png_buffer(ctx, &len, &rc);
    if (!buf)
        return fail(error, QStringLiteral("PNG encoding failed (%1)").arg(spngText(rc)));
    const auto *b = static_cast<const std::uint8_t *>(buf);
    png.assign(b, b + len);
    std::free(buf);
    return true;
}

} // namespace mq::spngsupport
