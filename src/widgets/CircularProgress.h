#pragma once

#include <QTimer>
#include <QWidget>

namespace zelvo {

// An indeterminate circular progress indicator: a blue arc that turns while visible.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget* parent = nullptr, int diameter = 36);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
    int m_diameter;
};

} // namespace zelvo
