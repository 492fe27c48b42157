#pragma once

#include <QAbstractButton>
#include <QColor>

namespace zelvo {

// A round "×" button drawn in the given colour, named "关闭" for screen readers.
class CloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CloseButton(QColor color, QWidget* parent = nullptr, int side = 32);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    int m_side;
};

} // namespace zelvo
