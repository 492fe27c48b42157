#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zelvo {

// The notification-area icon and its menu: "显示窗口", "隐藏窗口", a separator and "退出". Each
// item gets a number unique in the process when the menu is built; a click is reported by that
// number and an unknown one does nothing. The icon's own menu opens on the right button (the
// toolkit's way); the left button does nothing.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum class Item { Show, Hide, Quit };
    static constexpr const char* kToolTip = "Zelvo云盘";

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a notification area at all; without one the window stays a normal
    // window and nothing is hidden into the tray.
    static bool isAvailable();

    // The menu as built (also when there is no notification area, so that it can be tested).
    QMenu* menu() const { return m_menu.get(); }
    // The number the item was given when the menu was built.
    int itemId(Item item) const;
    // A click on the menu item with this number.
    void clickItem(int id);

    // A second line of the tool-tip (the transfer speeds); empty shows the name alone.
    void setStatusLine(const QString& line);
    QString toolTip() const;

    // A desktop notification through the notification area; nothing when there is none.
    void notify(const QString& title, const QString& message);

    // Removes the icon for good (the quit path).
    void destroy();
    bool isDestroyed() const { return !m_icon; }

    // The icon file next to the executable ("assets/images/app_icon.ico"), else the built-in one.
    static QIcon appIcon();

signals:
    void showRequested();
    void hideRequested();
    void quitRequested();

private:
    struct MenuItem {
        int id;
        Item item;
        QAction* action;
    };

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<MenuItem> m_items;
    QString m_statusLine;
};

} // namespace zelvo
