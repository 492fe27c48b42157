/*
 * Gives the application one look: apply() sets style, palette and default font together, while
 * font() and scaled() derive the other sizes from the same families.
 */
#include "widgets/Theme.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QPalette>

namespace zelvo::theme {

QStringList fontFamilies()
{
    return {QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans CJK"), QStringLiteral("sans-serif")};
}

QFont font(int pixelSize, bool bold)
{
    QFont f;
    f.setFamilies(fontFamilies());
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

void apply(QApplication& app)
{
    app.setStyle(QStringLiteral("Fusion"));
    QPalette palette;
    // setColor() without a colour group sets active, inactive and disabled alike. Roles not named
    // here keep their inherited colours.
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, kSurfaceGrey);
    palette.setColor(QPalette::WindowText, QColor(0x21, 0x21, 0x21));
    palette.setColor(QPalette::Text, QColor(0x21, 0x21, 0x21));
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, QColor(0x21, 0x21, 0x21));
    palette.setColor(QPalette::Highlight, kPrimary);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, kPrimary);
    app.setPalette(palette);
    app.setFont(font(14));
}

// Keeps family and weight and changes only the size. Pixel sizes are whole numbers, so 14 * 1.2 =
// 16.8 becomes 17, and never less than 1, as Qt rejects a size of 0. A font with neither size set
// comes back unchanged.
QFont scaled(const QFont& base, double factor) {
    QFont result = base;
    if (base.pixelSize() > 0)
        result.setPixelSize(std::max(1, int(std::lround(base.pixelSize() * factor))));
    else if (base.pointSizeF() > 0)
        result.setPointSizeF(base.pointSizeF() * factor);
    return result;
}

} // namespace zelvo::theme
