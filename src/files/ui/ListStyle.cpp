/*
 * Builds the white page column and the buttons that list pages share, and supplies their style
 * sheets. The primary and secondary button functions differ only in the sheet they pass to one
 * local helper, which fixes size and cursor. Widgets are created under the caller's parent, which
 * owns them.
 */
#include "files/ui/ListStyle.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QIcon>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo::liststyle {

QVBoxLayout* pageLayout(QWidget* page) {
    icons::ensureAssets();
    page->setAutoFillBackground(true);
    // Auto-fill paints the palette's Window colour, so both settings are needed for a white page.
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    // Installs itself on `page`, so call this once per page, before it has another layout.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(8);
    return layout;
}

QToolButton* iconButton(const QString& icon, const QString& name, QWidget* parent, const QColor& colour) {
    auto* button = new QToolButton(parent);
    button->setIcon(icons::icon(icon, colour));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Only the normal background follows theme::kPrimary; the hover and disabled shades are literals
// and must be changed along with it.
QString primaryButtonStyle() {
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                          "padding: 0px 14px; }"
                          "QPushButton:hover { background: #1E88E5; }"
                          "QPushButton:disabled { background: #90CAF9; }")
        .arg(theme::kPrimary.name());
}

QString secondaryButtonStyle() {
    return QStringLiteral("QPushButton { background: white; color: #424242; border: 1px solid #BDBDBD; "
                          "border-radius: 6px; padding: 0px 10px; }"
                          "QPushButton:hover { background: #F5F5F5; }"
                          "QPushButton:focus { border-color: %1; }"
                          "QPushButton:disabled { color: #BDBDBD; border-color: #E0E0E0; }")
        .arg(theme::kPrimary.name());
}

// The rules match by object name, so they leave other widgets alone. Buttons lose their own border
// and keep a right edge, which forms the dividers inside the group's outline.
QString actionGroupStyle() {
    return QStringLiteral("#actionGroup { border: 1px solid #BDBDBD; border-radius: 6px; background: white; }"
                          "#actionGroup QPushButton { border: none; border-right: 1px solid #E0E0E0; "
                          "padding: 0px 10px; background: transparent; }"
                          "#actionGroup QPushButton:hover { background: #F5F5F5; }");
}

namespace {

// Sets height and icon size in one place, so buttons of both styles line up in a toolbar.
QPushButton* button(const QIcon& icon, const QString& text, QWidget* parent, const QString& style) {
    auto* b = new QPushButton(icon, text, parent);
    b->setStyleSheet(style);
    b->setFixedHeight(kButtonHeight);
    b->setIconSize(QSize(16, 16));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

QPushButton* primaryButton(const QIcon& icon, const QString& text, QWidget* parent) {
    return button(icon, text, parent, primaryButtonStyle());
}

QPushButton* secondaryButton(const QIcon& icon, const QString& text, QWidget* parent) {
    return button(icon, text, parent, secondaryButtonStyle());
}

} // namespace zelvo::liststyle
