#pragma once

#include <QColor>
#include <QString>

class QIcon;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

// One look for the toolbars of every list page.
namespace zelvo::liststyle {

// A filled button in the primary colour ("上传").
QPushButton* primaryButton(const QIcon& icon, const QString& text, QWidget* parent);
// A white, rounded, bordered button with the same padding ("新建文件夹", "刷新所有直链", "恢复").
QPushButton* secondaryButton(const QIcon& icon, const QString& text, QWidget* parent);
// Makes `page` a white list page and gives it the column its toolbar, header and rows stand in.
QVBoxLayout* pageLayout(QWidget* page);
// A flat 20-px icon button ("刷新", the copy buttons); icon-only, so `name` is its tooltip and
// accessible name.
QToolButton* iconButton(const QString& icon, const QString& name, QWidget* parent,
                        const QColor& colour = QColor(0x42, 0x42, 0x42));
QString primaryButtonStyle();
QString secondaryButtonStyle();
// The selection's segmented action group; its object name must be "actionGroup".
QString actionGroupStyle();
// Height of every toolbar button and of the action group, so that showing the group moves nothing.
inline constexpr int kButtonHeight = 32;

} // namespace zelvo::liststyle
