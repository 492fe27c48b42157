/*
 * Builds a full-window layer with a small card of four buttons and lives until one of them, Escape
 * or a press outside the card ends it. These paths meet in dismiss(), which runs its work once,
 * hides the layer and leaves the deletion to the event loop. The layer filters the window's events
 * to keep its own size equal to the window's.
 */
#include "shell/AccountMenu.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace zelvo {

namespace {

constexpr int kCardWidth = 120;
constexpr int kCardHeight = 200;

QString iconName(AccountMenu::Item item) {
    switch (item) {
    case AccountMenu::Item::Profile:
        return QStringLiteral("user");
    case AccountMenu::Item::Settings:
        return QStringLiteral("settings");
    case AccountMenu::Item::SwitchAccount:
        return QStringLiteral("switch");
    case AccountMenu::Item::Exit:
        return QStringLiteral("power");
    }
    return {};
}

} // namespace

QString AccountMenu::title(Item which) {
    switch (which) {
    case Item::Profile:
        return QStringLiteral("我的");
    case Item::Settings:
        return QStringLiteral("设置");
    case Item::SwitchAccount:
        return QStringLiteral("切换账号");
    case Item::Exit:
        return QStringLiteral("退出应用");
    }
    return {};
}

AccountMenu::AccountMenu(QWidget* window, QPoint position) : QWidget(window) {
    setObjectName(QStringLiteral("accountMenu"));
    // Covering the whole window is what brings presses outside the card to mousePressEvent().
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("accountMenuCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral(
        "#accountMenuCard { background: white; border-radius: 10px; border: 1px solid #E6E9EE; }"
        "#accountMenuCard QPushButton { border: none; border-radius: 6px; text-align: left;"
        " padding: 0 10px; color: #2B323B; background: transparent; }"
        "#accountMenuCard QPushButton:hover { background: #EEF4FC; color: #1E88E5; }"));
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 50));
    m_card->setGraphicsEffect(shadow);
    m_card->setGeometry(QRect(position, QSize(kCardWidth, kCardHeight)));

    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(4);
    // This order must match the enum's, because item() uses the enum value as an index into
    // m_items: SwitchAccount is 2 and finds the third button.
    for (Item which : {Item::Profile, Item::Settings, Item::SwitchAccount, Item::Exit}) {
        auto* button =
            new QPushButton(icons::icon(iconName(which), QColor(0x4A, 0x52, 0x5D)), title(which), m_card);
        button->setObjectName(QStringLiteral("accountMenuItem"));
        button->setIconSize(QSize(18, 18));
        button->setFont(theme::font(14));
        button->setMinimumHeight(40);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setCursor(Qt::PointingHandCursor);
        // The menu is already hidden when receivers hear the choice, so a dialog they open is not
        // covered by it. The object is still valid for the emit, since dismiss() only schedules
        // its deletion.
        connect(button, &QPushButton::clicked, this, [this, which] {
            dismiss();
            emit chosen(which);
        });
        layout->addWidget(button);
        m_items.append(button);
    }

    show();
    raise();
    setFocus();
}

QPushButton* AccountMenu::item(Item which) const {
    // An index outside the list gives null.
    return m_items.value(int(which));
}

void AccountMenu::dismiss() {
    // A second call, for instance from a receiver of dismissed(), must not emit the signal again.
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    // Deleting at once would destroy the menu, and the clicked button with it, while their own
    // event handlers are still running.
    deleteLater();
    emit dismissed();
}

// Only watches: the window still handles its resize, as the event is passed on to the base class
// and not consumed here.
bool AccountMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void AccountMenu::mousePressEvent(QMouseEvent* event) {
    // Presses on the card land on the card; anything reaching the layer is outside it.
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
}

// Reaches the layer because the constructor gives it the focus, or when a focused button leaves
// the key unhandled.
void AccountMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace zelvo

#include "moc_AccountMenu.cpp"
