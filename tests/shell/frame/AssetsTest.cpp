// Every image the client names by path is in the build, and every icon is a drawing that renders.
#include "widgets/Icons.h"

#include <QDir>
#include <QImage>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(Assets, FileTypeImagesAndTheAppIconExistAtTwiceTheirShownSize) {
    // The images and icons are read through ":/" resource paths, so this call comes before the
    // first lookup.
    icons::ensureAssets();
    const QStringList shownAt32 = {"folder", "img",  "mp3", "wav",  "mov", "zip", "excel",   "pdf",  "doc",
                                   "ps",     "html", "ppt", "epub", "md",  "txt", "unknown", "share"};
    for (const QString& name : shownAt32) {
        const QImage image(QStringLiteral(":/assets/images/%1.png").arg(name));
        // A null image ends the test here, because the size and alpha checks below would say
        // nothing useful about it.
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.size(), QSize(64, 64)) << name.toStdString();
        EXPECT_TRUE(image.hasAlphaChannel()) << name.toStdString();
    }
    const QImage appIcon(QStringLiteral(":/assets/images/app_icon.png"));
    // The icon is shown at 68 × 68, so twice that is 136. A missing image has size 0 × 0 and fails
    // here too.
    EXPECT_EQ(appIcon.size(), QSize(136, 136));
    EXPECT_FALSE(QImage(QStringLiteral(":/assets/images/app_icon.ico")).isNull());
}

TEST(Assets, EveryIconRendersCrispAtAnySizeAndTakesItsColour) {
    icons::ensureAssets();
    const QStringList names = QDir(QStringLiteral(":/assets/icons")).entryList({QStringLiteral("*.svg")});
    // With an empty folder the loop would check nothing and still pass, so a minimum count comes
    // first.
    ASSERT_GE(names.size(), 20);
    for (const QString& file : names) {
        // Drops the four characters of ".svg", as the icon functions take the bare name.
        const QString name = file.chopped(4);
        EXPECT_TRUE(QSvgRenderer(icons::path(name)).isValid()) << name.toStdString();
        const QPixmap big = icons::pixmap(name, 24, QColor(Qt::red), 3.0);
        // A side of 24 at ratio 3.0 gives 24 × 3 = 72 device pixels.
        EXPECT_EQ(big.size(), QSize(72, 72)) << "drawn for the device pixel ratio, not scaled up";
        EXPECT_DOUBLE_EQ(big.devicePixelRatio(), 3.0);
        // Tinting keeps the shape and replaces the colour: every visible pixel is red.
        const QImage image = big.toImage();
        int visible = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Fainter pixels, such as smoothed edges, are left out: premultiplied storage
                // rounds their colour, so they need not read back as exact red.
                if (c.alpha() > 200) {
                    ++visible;
                    // rgb() leaves the alpha out of the comparison, so a pixel of alpha 230 still
                    // counts as pure red.
                    EXPECT_EQ(c.rgb(), QColor(Qt::red).rgb()) << name.toStdString();
                }
            }
        EXPECT_GT(visible, 0) << name.toStdString() << " draws nothing";
    }
    // An unknown name gives a null pixmap.
    EXPECT_TRUE(icons::pixmap(QStringLiteral("no-such-icon"), 24, Qt::black).isNull());
}

} // namespace
} // namespace zelvo
