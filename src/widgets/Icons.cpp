/*
 * Turns named SVG resources into tinted pixmaps and icons. The free pixmap() does the rendering;
 * icon() wraps a name and colour in an engine that calls it again for each size, mode and scale
 * requested. Neither registers the resources, so ensureAssets() has to run first.
 */
#include "widgets/Icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

// The assets live in a static library: the linker keeps their resource data only when it is
// referenced, so every user of an icon makes sure it is registered.
static void registerAssets() {
    // The static's initialiser runs once, however often this is called. The function stays outside
    // the namespace because Q_INIT_RESOURCE does not work inside one.
    static const bool registered = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace zelvo::icons {

void ensureAssets() {
    registerAssets();
}

namespace {

// Renders the SVG fresh for every requested size, so that a QIcon never scales a bitmap.
class TintedSvgEngine : public QIconEngine {
public:
    TintedSvgEngine(QString name, QColor color) : m_name(std::move(name)), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color = QColor(0xBD, 0xBD, 0xBD);
        // The icons:: prefix is needed: the engine's own pixmap() would hide the free function.
        painter->drawPixmap(rect, icons::pixmap(m_name, qMin(rect.width(), rect.height()), color, dpr));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // `size` is taken as device pixels and pixmap() multiplies by the scale again: 48 at scale
        // 2 becomes 24 here and is rendered at 48.
        const QSize logical = size / scale;
        const int side = qMin(logical.width(), logical.height());
        QColor color = mode == QIcon::Disabled ? QColor(0xBD, 0xBD, 0xBD) : m_color;
        Q_UNUSED(state);
        return icons::pixmap(m_name, side, color, scale);
    }
    QIconEngine* clone() const override { return new TintedSvgEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QString path(const QString& name) {
    return QStringLiteral(":/assets/icons/%1.svg").arg(name);
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal dpr) {
    QSvgRenderer renderer(path(name));
    if (!renderer.isValid() || size <= 0)
        return {};
    const int device = qMax(1, qRound(size * dpr));
    QPixmap result(device, device);
    result.fill(Qt::transparent);
    {
        // The painter must end before the ratio is set below, so drawing is in device pixels: size
        // 24 at 1.5 fills 36 by 36.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, device, device));
        if (color.isValid()) {
            // SourceIn keeps the drawing's alpha and replaces its colour, so smooth edges survive;
            // it relies on the transparent fill above.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(result.rect(), color);
        }
    }
    result.setDevicePixelRatio(dpr);
    return result;
}

QIcon icon(const QString& name, const QColor& color) {
    // QIcon takes ownership of the engine.
    return QIcon(new TintedSvgEngine(name, color));
}

} // namespace zelvo::icons
