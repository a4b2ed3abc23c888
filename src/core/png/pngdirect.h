#pragma once
// The image data of the common PNG layouts (8-bit samples, not interlaced)
// inflated whole by libdeflate, two to three times faster than the zlib
// inside libspng. It takes only a file that is sound from its first IDAT
// chunk to IEND and leaves any other to libspng, which then decides what the
// file gives, its error included: both ways give the same pixels and errors.

#include <cstddef>
#include <cstdint>

namespace mq {

// How the common layouts (8-bit grey, grey+alpha, RGB, RGBA and palette, not
// interlaced) are decoded. Direct, the default, inflates a sound file's image
// data whole with libdeflate and leaves every other file to libspng; General
// streams every file through libspng. Both give the same pixels and errors:
// tests and benchmarks compare them. Process-wide.
enum class PngDecoder { Direct, General };
void setPngDecoder(PngDecoder decoder);
// How many files the direct way has decoded, for tests.
std::uint64_t directPngDecodes();

} // namespace mq

namespace mq::pngdirect {

// Row y's unfiltered bytes are at data + y * stride.
struct Rows {
    const std::uint8_t *data = nullptr;
    std::size_t stride = 0;
};

// Inflates the image data of png (whose header and chunks before the first
// IDAT libspng has already read and checked) and unfilters its first `rows`
// rows. False, with nothing reported, when anything is amiss: a chunk cut
// short or with a wrong CRC, a chunk other than IEND after the IDAT run, a
// zlib stream that does not give exactly the image's bytes, a filter type
// beyond 4. The rows stay valid until the next call on this thread.
bool inflateRows(const std::uint8_t *png, std::size_t size, std::uint32_t width, std::uint32_t height,
                 int bytesPerPixel, int rows, Rows &out);

// Frees this thread's buffers when they grew large, so that memory follows
// the decodes in flight rather than every thread's largest file.
void releaseLarge();

} // namespace mq::pngdirect
