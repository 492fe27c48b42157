#pragma once

#include <QWidget>

namespace zelvo {

// A small filled circle with a count in white bold 10-pixel digits, at least 16 pixels wide,
// placed over the top-right corner of an icon. Hidden while the count is below 1.
class Badge : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 16;
    static constexpr int kMinWidth = 16;

    explicit Badge(QWidget* parent);

    int count() const { return m_count; }
    QString text() const { return QString::number(m_count); }
    void setCount(int count);

    // Places the badge so that its centre sits near the top-right corner of `icon` (parent
    // coordinates).
    void attachTo(const QRect& icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count = 0;
    QRect m_icon;
};

} // namespace zelvo
