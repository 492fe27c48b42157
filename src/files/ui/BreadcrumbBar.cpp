/*
 * Shows a trail of crumbs as buttons and labels in a scrollable row. setCrumbs rebuilds the whole
 * row and keeps a copy of the list, which text() and click() read instead of the widgets. A
 * crumb's position in that list is the index reported by crumbClicked, whether the click comes
 * from a button or from click().
 */
#include "files/ui/BreadcrumbBar.h"

#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>

namespace zelvo {

BreadcrumbBar::BreadcrumbBar(QWidget* parent) : QScrollArea(parent), m_row(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedHeight(36);
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_row->setAutoFillBackground(false);
    // The layout is installed before this call because QScrollArea needs it there to show the
    // widget. The scroll area owns m_row from here on.
    setWidget(m_row);
    viewport()->setAutoFillBackground(false);
    m_row->setStyleSheet(QStringLiteral("background: transparent;"));
}

void BreadcrumbBar::setCrumbs(const QList<Crumb>& crumbs) {
    m_crumbs = crumbs;
    // takeAt hands over the layout item but not its widget, so both are deleted. The closing
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QString link = theme::kPrimary.name();
    for (int i = 0; i < crumbs.size(); ++i) {
        if (i > 0) {
            // Same padding on crumbs of both kinds and on the separators: even gaps whether a
            // crumb is a button or plain text.
            auto* separator = new QLabel(QStringLiteral(">"), m_row);
            separator->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 14px; padding: 2px 4px;"));
            m_layout->addWidget(separator);
        }
        const Crumb& crumb = crumbs[i];
        // Colour and clickability are independent: a crumb can have the link colour and still be a
        // plain label.
        const QString colour = crumb.link ? link : QStringLiteral("#212121");
        if (crumb.clickable) {
            auto* button = new QToolButton(m_row);
            button->setText(crumb.text);
            button->setAutoRaise(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setStyleSheet(
                QStringLiteral("QToolButton { color: %1; font-size: 14px; border: none; padding: 2px 4px; }")
                    .arg(colour));
            // i is captured by value and counts crumbs, not separators: the second crumb reports 1
            // although it is the third widget in the row.
            connect(button, &QToolButton::clicked, this, [this, i] { emit crumbClicked(i); });
            m_layout->addWidget(button);
        } else {
            auto* label = new QLabel(crumb.text, m_row);
            label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; padding: 2px 4px;").arg(colour));
            m_layout->addWidget(label);
        }
    }
    // Takes up the spare width, so a short trail stays together at the left.
    m_layout->addStretch(1);
    // Long trails keep their end in sight.
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

QString BreadcrumbBar::text() const {
    QStringList parts;
    for (const Crumb& crumb : m_crumbs)
        parts.append(crumb.text);
    return parts.join(QStringLiteral(" > "));
}

void BreadcrumbBar::click(int index) {
    // Applies the rule by which setCrumbs makes buttons: a plain crumb or an index out of range
    // emits nothing.
    if (index >= 0 && index < m_crumbs.size() && m_crumbs[index].clickable)
        emit crumbClicked(index);
}

} // namespace zelvo

#include "moc_BreadcrumbBar.cpp"
