#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zelvo::icons {

// The client's own line icons live as SVG files under ":/assets/icons/<name>.svg", drawn in black
// and tinted when drawn, so that they stay crisp at any scale and take the theme's colours.

// The icon at `size` logical pixels, rendered for the device pixel ratio `dpr`, in `color`
// (an invalid colour keeps the drawing's own colours). A null pixmap if there is no such icon.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr = 1.0);

// A QIcon of the named SVG in `color` that renders at whatever size a button asks for.
QIcon icon(const QString& name, const QColor& color);

// Registers the client's resources (":/assets/..."): icons, images and agreement texts. Cheap
// after the first call; everything that reads an asset calls it first.
void ensureAssets();

// The resource path of the named icon.
QString path(const QString& name);

} // namespace zelvo::icons
