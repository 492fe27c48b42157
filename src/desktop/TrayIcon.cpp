/*
 * Builds the tray menu and its icon, and turns menu clicks into signals without touching the
 * window itself. The constructor records one entry per action in m_items; a click travels from
 * QMenu::triggered, by the number kept in the action's data, to clickItem(), which finds the entry
 * and emits. The menu lives as long as this object, but destroy() drops the icon earlier, so later
 * uses of m_icon test it first.
 */
#include "desktop/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>

#include <atomic>

namespace zelvo {

namespace {

int nextMenuId() {
    // Counting starts at 1, which leaves 0 free for itemId() to return when no entry matches.
    static std::atomic<int> next{1};
    return next++;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), m_menu(std::make_unique<QMenu>()) {
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setAccessibleName(QString::fromUtf8(kToolTip));
    const auto add = [this](Item item, const QString& label) {
        QAction* action = m_menu->addAction(label);
        const int id = nextMenuId();
        action->setData(id);
        m_items.append({id, item, action});
    };
    add(Item::Show, QStringLiteral("显示窗口"));
    add(Item::Hide, QStringLiteral("隐藏窗口"));
    m_menu->addSeparator();
    add(Item::Quit, QStringLiteral("退出"));
    connect(m_menu.get(), &QMenu::triggered, this,
            [this](QAction* action) { clickItem(action->data().toInt()); });

    m_icon = std::make_unique<QSystemTrayIcon>(appIcon());
    m_icon->setToolTip(toolTip());
    // QSystemTrayIcon does not take ownership of the menu. m_icon is declared after m_menu and so
    // is destroyed first, while the menu it points at still exists.
    m_icon->setContextMenu(m_menu.get());
    if (isAvailable())
        m_icon->show();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon TrayIcon::appIcon() {
    const QString besideExecutable =
        QCoreApplication::applicationDirPath() + QStringLiteral("/assets/images/app_icon.ico");
    if (QFile::exists(besideExecutable)) {
        QIcon icon(besideExecutable);
        if (!icon.isNull())
            return icon;
    }
    return QIcon(QStringLiteral(":/assets/images/app_icon.png"));
}

int TrayIcon::itemId(Item item) const {
    for (const MenuItem& entry : m_items) {
        if (entry.item == item)
            return entry.id;
    }
    return 0;
}

void TrayIcon::clickItem(int id) {
    for (const MenuItem& entry : std::as_const(m_items)) {
        if (entry.id != id)
            continue;
        switch (entry.item) {
        case Item::Show:
            emit showRequested();
            break;
        case Item::Hide:
            emit hideRequested();
            break;
        case Item::Quit:
            emit quitRequested();
            break;
        }
        return;
    }
}

QString TrayIcon::toolTip() const {
    const QString name = QString::fromUtf8(kToolTip);
    return m_statusLine.isEmpty() ? name : name + QLatin1Char('\n') + m_statusLine;
}

void TrayIcon::setStatusLine(const QString& line) {
    if (line == m_statusLine)
        return;
    m_statusLine = line;
    // After destroy() the text is still stored and toolTip() still reports it; there is just no
    // icon to update.
    if (m_icon)
        m_icon->setToolTip(toolTip());
}

void TrayIcon::notify(const QString& title, const QString& message) {
    if (m_icon && isAvailable() && QSystemTrayIcon::supportsMessages())
        m_icon->showMessage(title, message, QSystemTrayIcon::Information, 5000);
}

void TrayIcon::destroy() {
    if (!m_icon)
        return;
    // The menu is kept: choosing 退出 can lead here from inside its own triggered signal, and
    // deleting it now would pull it from under that call.
    m_icon->hide();
    m_icon.reset();
}

} // namespace zelvo

#include "moc_TrayIcon.cpp"
