#pragma once

#include <QCheckBox>

class QPainter;

namespace zelvo {

// The rounded 16-px checkbox of the list rows, centred in the cell.
void drawListCheck(QPainter* painter, const QRect& cell, bool checked);

// The header's select-all box, drawn exactly like the rows' checkboxes so that the column of
// boxes reads as one; otherwise a plain QCheckBox (keyboard, accessibility, signals).
class ListCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ListCheckBox(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {20, 20}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

} // namespace zelvo
