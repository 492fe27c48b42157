// Images are decoded no larger than they are shown; a huge one never takes its full size in memory.
#include "TestSupport.h"
#include "BigPng.h"
#include "TestMedia.h"

#include "preview/ImageDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace zelvo::test {
namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(ImageDecoderTest, HugePngIsDecodedScaledWithinBoundedMemory) {
    const QByteArray png = bigGreyPng(20000, 20000);
    // The file is built before this first reading, so making it does not count towards the growth
    // measured across decode.
    const qint64 before = peakResidentMb();
    const ImageDecoder::Result result = ImageDecoder::decode(png, QSize(3840, 2160));
    const qint64 after = peakResidentMb();
    ASSERT_FALSE(result.image.isNull()) << result.error.toStdString();
    EXPECT_EQ(result.sourceSize, QSize(20000, 20000));
    // The height is the tighter limit: 2160 / 20000 = 0.108 against 3840 / 20000 = 0.192, and
    // 20000 x 0.108 gives 2160 on both sides.
    EXPECT_EQ(result.image.size(), QSize(2160, 2160));
    // The full image would be 1.6 GB in 32-bit pixels.
    EXPECT_LT(after - before, 256) << "peak grew from " << before << " MB to " << after << " MB";
    // The checkerboard of 500-pixel squares survives the reduction (54 pixels a square here).
    EXPECT_EQ(qGray(result.image.pixel(10, 10)), 40);
    // Pixel 80 comes from about column 740 of the source (80 / 0.108), in the second square, which
    // is 200; pixel 10 comes from about column 93, in the first, which is 40.
    EXPECT_EQ(qGray(result.image.pixel(80, 10)), 200);
}

TEST(ImageDecoderTest, DecodesEachFormatAtItsSizeOrFittedToTheBound) {
    QImage source(400, 200, QImage::Format_RGB32);
    source.fill(QColor(10, 120, 240));
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize bound;
        QSize expected;
    };
    // Fitting keeps the shape: 400 x 200 in a bound of 100 x 100 becomes 100 x 50, while a larger
    // bound leaves the image at its own size. The last case has two expected sizes because the
    // ffmpeg picture is 16:9 and its fallback 2:1.
    const std::vector<Case> cases = {
        {"png smaller than the bound", encoded(source, "PNG"), QSize(1000, 1000), QSize(400, 200)},
        {"png fitted", encoded(source, "PNG"), QSize(100, 100), QSize(100, 50)},
        {"jpeg fitted", encoded(source, "JPG"), QSize(200, 200), QSize(200, 100)},
        {"bmp fitted", encoded(source, "BMP"), QSize(40, 40), QSize(40, 20)},
        {"ffmpeg png", TestMedia::available() ? TestMedia::picture() : encoded(source, "PNG"),
         QSize(160, 160), TestMedia::available() ? QSize(160, 90) : QSize(160, 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageDecoder::Result result = ImageDecoder::decode(c.bytes, c.bound);
        ASSERT_FALSE(result.image.isNull()) << result.error.toStdString();
        EXPECT_EQ(result.image.size(), c.expected);
    }
    // Colours come through the PNG path unchanged.
    const QImage decoded = ImageDecoder::decode(encoded(source, "PNG"), QSize(100, 100)).image;
    EXPECT_EQ(QColor(decoded.pixel(50, 25)), QColor(10, 120, 240));
}

TEST(ImageDecoderTest, APngOfTooManyPixelsIsRefusedBeforeItIsRead) {
    // 50000 x 50000: 2.5 billion pixels in a file of a few megabytes.
    QByteArray header = bigGreyPng(1, 1);
    // Width and height follow the 8-byte signature, the 4-byte length and the 4-byte chunk type,
    // so they sit at offsets 16 and 20.
    qToBigEndian<quint32>(50000, header.data() + 16);
    qToBigEndian<quint32>(50000, header.data() + 20);
    // The checksum covers the type and the 13 payload bytes, 17 from offset 12, and is stored
    // right after them at 29. It is recomputed so that the file is refused for its size and not
    // for a bad checksum.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(header.constData() + 12), 17));
    qToBigEndian<quint32>(crc, header.data() + 29);
    const ImageDecoder::Result result = ImageDecoder::decode(header, QSize(1000, 1000));
    EXPECT_TRUE(result.image.isNull());
    EXPECT_EQ(result.sourceSize, QSize(50000, 50000));
    EXPECT_EQ(result.error, QStringLiteral("图片过大，无法显示"));
}

TEST(ImageDecoderTest, BrokenDataFailsWithAReason) {
    QImage source(64, 64, QImage::Format_RGB32);
    source.fill(Qt::red);
    const QByteArray png = encoded(source, "PNG");
    // Text, a PNG cut off halfway and no data at all: a partly decoded picture must count as a
    // failure too.
    for (const QByteArray& bytes : {QByteArray("这不是图片"), png.left(png.size() / 2), QByteArray()}) {
        const ImageDecoder::Result result = ImageDecoder::decode(bytes, QSize(100, 100));
        EXPECT_TRUE(result.image.isNull());
        EXPECT_FALSE(result.error.isEmpty());
    }
}

} // namespace
} // namespace zelvo::test
