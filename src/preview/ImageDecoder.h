#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace zelvo {

// Decodes a downloaded image no larger than it will be shown: an image bigger than `bound` comes
// out scaled down to fit it (aspect kept), and the full-size pixels are never held at once. PNGs
// are read row by row and reduced on the way (Qt's own reader would first allocate the whole
// image); other formats go through QImageReader's scaled decoding under its allocation limit.
class ImageDecoder {
public:
    struct Result {
        QImage image;     // null on failure
        QSize sourceSize; // the image's own size, when it could be read
        QString error;    // Chinese, for the viewer's error state
    };

    static Result decode(const QByteArray& bytes, QSize bound);

    // The size of `source` scaled down (never up) to fit `bound`.
    static QSize fitted(QSize source, QSize bound);
};

} // namespace zelvo
