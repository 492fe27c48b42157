#include "preview/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace zelvo {

namespace {

const QString kUnreadable = QStringLiteral("无法识别的图片");
const QString kTooLarge = QStringLiteral("图片过大，无法显示");

// A PNG on the whole pixel grid is never larger than this many pixels on a side (libpng's own
// limit is 1,000,000); beyond it the header is not believed.
constexpr png_uint_32 kMaxSide = 100000;
// Reading costs every pixel even when the result is small: an image of more pixels than this
// (a 20000 x 20000 one has 400 million) would hold a core for minutes and is refused.
constexpr quint64 kMaxPixels = 1'000'000'000;
constexpr quint32 kRowsPerBand = 2;

struct PngSource {
    const QByteArray* bytes;
    qsizetype at = 0;
};

void readFromBuffer(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (qsizetype(length) > source->bytes->size() - source->at)
        png_error(png, "truncated");
    std::memcpy(out, source->bytes->constData() + source->at, length);
    source->at += qsizetype(length);
}

void quietWarning(png_structp, png_const_charp) {}

// libpng's own error handler prints to stderr; the reason is the decoder's to tell.
[[noreturn]] void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Reads a non-interlaced PNG row by row into RGBA and reduces it by area averaging to `target`,
// so that only one source row and one row of sums are held besides the result.
ImageDecoder::Result decodePng(const QByteArray& bytes, QSize bound) {
    ImageDecoder::Result result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (!png) {
        result.error = kUnreadable;
        return result;
    }
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes};
    // Everything that png_error may jump over is held outside the jump's scope.
    std::vector<png_byte> row;
    std::vector<quint64> sums;
    std::vector<int> columnOf;
    std::vector<quint32> perColumn;
    QImage out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.image = QImage();
        if (result.error.isEmpty())
            result.error = kUnreadable;
        return result;
    }
    png_set_read_fn(png, &source, readFromBuffer);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    result.sourceSize = QSize(int(width), int(height));
    if (quint64(width) * height > kMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.error = kTooLarge;
        return result;
    }
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        // Interlaced rows come in seven passes over the whole image: hand it to Qt's reader.
        png_destroy_read_struct(&png, &info, nullptr);
        result.error = QStringLiteral("interlaced");
        return result;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4)
        png_error(png, "unexpected row layout");

    const QSize target = ImageDecoder::fitted(result.sourceSize, bound);
    out = QImage(target, QImage::Format_RGBA8888);
    if (out.isNull()) {
        result.error = kTooLarge;
        png_error(png, "no memory for the result");
    }
    row.resize(std::size_t(width) * 4);
    sums.assign(std::size_t(target.width()) * 4, 0);
    columnOf.assign(width, 0);
    perColumn.assign(std::size_t(target.width()), 0);
    for (png_uint_32 x = 0; x < width; ++x) {
        columnOf[x] = int(quint64(x) * quint64(target.width()) / width);
        ++perColumn[std::size_t(columnOf[x])];
    }
    quint32 rowsInSum = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        // The result row this source row falls in. Every row is read (the stream is sequential),
        // but only the first rows of a band are summed: they mix enough, and a huge image then
        // costs little more than its reading.
        const int band = int(quint64(y) * quint64(target.height()) / height);
        if (rowsInSum < kRowsPerBand) {
            for (png_uint_32 x = 0; x < width; ++x) {
                quint64* sum = &sums[std::size_t(columnOf[x]) * 4];
                const png_byte* pixel = &row[std::size_t(x) * 4];
                sum[0] += pixel[0];
                sum[1] += pixel[1];
                sum[2] += pixel[2];
                sum[3] += pixel[3];
            }
            ++rowsInSum;
        }
        const bool bandEnds =
            y + 1 == height || int(quint64(y + 1) * quint64(target.height()) / height) != band;
        if (!bandEnds)
            continue;
        uchar* line = out.scanLine(band);
        for (int x = 0; x < target.width(); ++x) {
            const quint64 count = quint64(perColumn[std::size_t(x)]) * rowsInSum;
            for (int c = 0; c < 4; ++c)
                line[x * 4 + c] = uchar(count ? sums[std::size_t(x) * 4 + std::size_t(c)] / count : 0);
        }
        std::fill(sums.begin(), sums.end(), 0);
        rowsInSum = 0;
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.image = std::move(out);
    return result;
}

ImageDecoder::Result decodeWithQt(const QByteArray& bytes, QSize bound) {
    ImageDecoder::Result result;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    result.sourceSize = reader.size();
    if (result.sourceSize.isValid())
        reader.setScaledSize(ImageDecoder::fitted(result.sourceSize, bound));
    result.image = reader.read();
    if (result.image.isNull())
        result.error =
            reader.error() == QImageReader::InvalidDataError || reader.error() == QImageReader::UnknownError
                ? kTooLarge
                : kUnreadable;
    return result;
}

} // namespace

QSize ImageDecoder::fitted(QSize source, QSize bound) {
    if (source.isEmpty() || bound.isEmpty())
        return source;
    if (source.width() <= bound.width() && source.height() <= bound.height())
        return source;
    return source.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

ImageDecoder::Result ImageDecoder::decode(const QByteArray& bytes, QSize bound) {
    static const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.startsWith(kPngSignature)) {
        Result result = decodePng(bytes, bound);
        if (!result.image.isNull() || result.error != QLatin1String("interlaced"))
            return result;
    }
    Result result = decodeWithQt(bytes, bound);
    if (result.image.isNull() && !result.sourceSize.isValid())
        result.error = kUnreadable;
    return result;
}

} // namespace zelvo
