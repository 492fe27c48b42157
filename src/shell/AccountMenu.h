#pragma once

#include <QPushButton>
#include <QWidget>

namespace zelvo {

// The account menu: a white card with rounded corners drawn above everything else, over a
// transparent layer that covers the whole window; pressing the layer closes the menu. Each item
// first closes the menu, then reports itself.
class AccountMenu : public QWidget {
    Q_OBJECT
public:
    enum class Item { Profile, Settings, SwitchAccount, Exit };

    // Opens over `window` with the card's top-left corner at `position` (window coordinates).
    AccountMenu(QWidget* window, QPoint position);

    QWidget* card() const { return m_card; }
    QPushButton* item(Item which) const;
    static QString title(Item which);

    // Hides the menu at once and deletes it at the next turn of the event loop.
    void dismiss();

signals:
    void chosen(Item item);
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_card;
    QList<QPushButton*> m_items;
    bool m_dismissed = false;
};

} // namespace zelvo
