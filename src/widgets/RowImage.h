#pragma once

#include <QPixmap>
#include <QString>

class QPainter;
class QRect;

namespace zelvo {

class ThumbnailLoader;

// The picture at the start of a list row, at `side` logical pixels for the device pixel ratio.
namespace rowimage {

constexpr int kSide = 32;

// One of the client's images (":/<relativePath>"), fitted; scaled once per ratio and side.
QPixmap asset(const QString& relativePath, qreal dpr, int side = kSide);

// What stands in for a thumbnail: a small progress arc while it loads, a broken picture after
// it failed.
QPixmap placeholder(qreal dpr, bool broken, int side = kSide);

enum class WhileMissing {
    Placeholder, // the progress arc while loading, the broken picture after a failure
    Asset,       // the type icon while loading and after a failure
};

// The row's picture: the thumbnail at `thumbnail` through `loader` when it has loaded (the first
// call asks for it once; a failure is remembered by the loader), else `assetPath`. Without an
// address or a loader the asset is shown.
QPixmap of(const QString& thumbnail, const QString& assetPath, ThumbnailLoader* loader, qreal dpr,
           WhileMissing whileMissing, int side = kSide);

// Paints `image` centred in `box`, at its own size: a thumbnail keeps its aspect.
void draw(QPainter* painter, const QRect& box, const QPixmap& image);

} // namespace rowimage
} // namespace zelvo
