#pragma once

#include <QAbstractButton>

namespace zelvo {

class Badge;

// One entry of the frame's navigation: a section of the rail (icon over its bold title) or a
// page of the page column (icon left of its bold title). The selected entry is highlighted.
class NavItem : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { Section, Page };

    NavItem(Shape shape, const QString& iconName, const QString& title, QWidget* parent = nullptr);

    QString title() const { return text(); }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    Badge* badge() const { return m_badge; }
    // Where the icon is drawn, in the item's coordinates.
    QRect iconRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Shape m_shape;
    QString m_iconName;
    bool m_selected = false;
    bool m_hovered = false;
    Badge* m_badge;
};

} // namespace zelvo
