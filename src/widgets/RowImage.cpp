/*
 * Supplies and paints the picture of a list row. The entry point of() chooses between a loaded
 * thumbnail, an asset and a drawn placeholder, and draw() centres the result. Pixmaps are made at
 * side times dpr physical pixels and tagged with the ratio, so that callers can work in logical
 * pixels.
 */
#include "widgets/RowImage.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "widgets/ThumbnailLoader.h"

#include <QHash>
#include <QPainter>

namespace zelvo::rowimage {

QPixmap asset(const QString& relativePath, qreal dpr, int side) {
    // A handful of images shared by every row of every list: scale each once.
    static QHash<QString, QPixmap> cache;
    // Ratio and side belong to the key because the stored pixmap is already scaled for both.
    const QString key = relativePath + QLatin1Char('@') + QString::number(dpr) + QLatin1Char('@') +
                        QString::number(side);
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    icons::ensureAssets();
    QPixmap source(QStringLiteral(":/") + relativePath);
    QPixmap scaled;
    if (!source.isNull()) {
        // Side 32 at ratio 1.5 gives 48 pixels; a 100 x 50 source becomes 48 x 24 and counts as 32
        // x 16 once the ratio is set.
        const int px = qRound(side * dpr);
        scaled = source.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
    }
    // A null result is stored too, so an image that could not be loaded is not tried again.
    cache.insert(key, scaled);
    return scaled;
}

QPixmap placeholder(qreal dpr, bool broken, int side) {
    QPixmap pm(qRound(side * dpr), qRound(side * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(4, 4, side - 8, side - 8);
    if (broken) {
        // A framed picture with a crack through it.
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1.5));
        p.drawRoundedRect(r, 3, 3);
        p.drawLine(QPointF(r.left() + 4, r.bottom() - 4), QPointF(r.right() - 4, r.top() + 4));
    } else {
        p.setPen(QPen(theme::kPrimary, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: from 12 o'clock, 270 degrees clockwise, ending at
        // 9 o'clock.
        p.drawArc(r.adjusted(6, 6, -6, -6), 90 * 16, -270 * 16);
    }
    return pm;
}

QPixmap of(const QString& thumbnail, const QString& assetPath, ThumbnailLoader* loader, qreal dpr,
           WhileMissing whileMissing, int side) {
    // Checked first, so the loader is neither dereferenced when null nor asked for an empty
    // address.
    if (thumbnail.isEmpty() || !loader)
        return asset(assetPath, dpr, side);
    switch (loader->request(thumbnail)) {
    case ThumbnailLoader::State::Ready: {
        QPixmap pm = loader->pixmap(thumbnail, qRound(side * dpr));
        pm.setDevicePixelRatio(dpr);
        return pm;
    }
    case ThumbnailLoader::State::Loading:
        return whileMissing == WhileMissing::Asset ? asset(assetPath, dpr, side) : placeholder(dpr, false, side);
    case ThumbnailLoader::State::Failed:
        break;
    }
    // Reached only after a failure; with WhileMissing::Asset it looks the same as loading.
    return whileMissing == WhileMissing::Asset ? asset(assetPath, dpr, side) : placeholder(dpr, true, side);
}

void draw(QPainter* painter, const QRect& box, const QPixmap& image) {
    if (image.isNull())
        return;
    // Logical size, not physical: a 48 x 24 pixmap at ratio 1.5 measures 32 x 16 and sits 8 below
    // the top of a box 32 high.
    const QSizeF shown = image.deviceIndependentSize();
    painter->drawPixmap(QPointF(box.left() + (box.width() - shown.width()) / 2,
                                box.top() + (box.height() - shown.height()) / 2),
                        image);
}

} // namespace zelvo::rowimage
