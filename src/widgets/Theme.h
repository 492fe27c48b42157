#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace zelvo::theme {

// The light theme: blue primary colour, Chinese text in 微软雅黑 (Noto Sans CJK on Linux).
inline const QColor kPrimary{0x21, 0x96, 0xF3};
inline const QColor kBackground{0xFF, 0xFF, 0xFF};
inline const QColor kSurfaceGrey{0xF5, 0xF5, 0xF5};
inline const QColor kTextGrey{0x9E, 0x9E, 0x9E};

// The font families in order of preference; the first one installed wins.
QStringList fontFamilies();

// Applies palette, font and base style sheet to the whole application.
void apply(QApplication& app);

// A font of the theme's family at the given pixel size.
QFont font(int pixelSize, bool bold = false);

// The font at factor times its size, whether its size was set in pixels or in points (a
// pixel-sized font has no point size: scaling that gives a negative size and a warning per paint).
QFont scaled(const QFont& base, double factor);

} // namespace zelvo::theme
