#pragma once

#include <QByteArray>
#include <QtEndian>

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace zelvo::test {

// A grey-level PNG of the given size, compressed as it is made: the raw pixels of a 20000 x 20000
// image (400 MB) are never held, and the file is a few hundred kilobytes.
inline QByteArray bigGreyPng(int width, int height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&png](const char* type, const QByteArray& payload) {
        char length[4];
        qToBigEndian<quint32>(quint32(payload.size()), length);
        png.append(length, 4);
        const QByteArray typed = QByteArray(type, 4) + payload;
        png.append(typed);
        char crc[4];
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), crc);
        png.append(crc, 4);
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 0; // grey
    chunk("IHDR", header);

    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("deflateInit");
    // Two kinds of row, in bands of 500: a checkerboard of 500-pixel squares.
    std::vector<unsigned char> rows[2];
    for (int kind = 0; kind < 2; ++kind) {
        rows[kind].assign(std::size_t(width) + 1, 0); // filter byte 0: none
        for (int x = 0; x < width; ++x)
            rows[kind][std::size_t(x) + 1] = static_cast<unsigned char>((x / 500 + kind) % 2 ? 200 : 40);
    }
    std::vector<unsigned char> out(1 << 20);
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        std::vector<unsigned char>& row = rows[(y / 500) % 2];
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", data);
    chunk("IEND", {});
    return png;
}

} // namespace zelvo::test
