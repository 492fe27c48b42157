#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

namespace zelvo {

// A button painted inside a list row (rows are painted by delegates, not made of widgets): a
// rounded outline in the button's colour, its icon at the left when it has one, and its text.
// A disabled button is grey on grey.
void paintRowButton(QPainter* p, const QRect& rect, const QString& text, const QColor& color, bool enabled,
                    const QString& iconName = {});

} // namespace zelvo
