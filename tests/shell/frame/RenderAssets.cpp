// Renders the client's image assets from our own SVG drawings: assets/images/src/<name>.svg
// becomes assets/images/<name>.png (twice the size they are shown at, so they stay sharp on
// high-density screens), and the application icon also becomes app_icon.ico for the tray.
// Usage: zelvo_render_assets <assets folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage render(const QString& svg, int side) {
    QSvgRenderer renderer(svg);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid())
        return {};
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return image;
}

bool write(const QImage& image, const QString& path, const char* format) {
    QImageWriter writer(path, format);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets folder>\n", argv[0]);
        return 2;
    }
    const QDir assets(QString::fromLocal8Bit(argv[1]));
    const QDir sources(assets.filePath(QStringLiteral("images/src")));
    bool ok = true;
    for (const QString& name : sources.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
        const QString base = name.chopped(4);
        // File-type icons are shown at 32 × 32, the application icon at 68 × 68.
        const int side = base == QLatin1String("app_icon") ? 136 : 64;
        const QImage image = render(sources.filePath(name), side);
        if (image.isNull()) {
            std::fprintf(stderr, "cannot render %s\n", qPrintable(name));
            ok = false;
            continue;
        }
        ok = write(image, assets.filePath(QStringLiteral("images/%1.png").arg(base)), "png") && ok;
        if (base == QLatin1String("app_icon"))
            ok = write(render(sources.filePath(name), 64),
                       assets.filePath(QStringLiteral("images/app_icon.ico")), "ico") &&
                 ok;
    }
    return ok ? 0 : 1;
}
