#pragma once

#include <QPushButton>
#include <QWidget>

#include <functional>

namespace zelvo {

// A question over the whole window: the window dimmed to 38 % black and a centred white card
// with the title in bold, the message, and the buttons "取消" and the confirm text. Confirming
// runs the action first and then closes (it does not wait for an asynchronous action).
// Escape cancels; Enter confirms.
class ConfirmDialog : public QWidget {
    Q_OBJECT
public:
    ConfirmDialog(QWidget* window, const QString& title, const QString& message, const QString& confirmText,
                  std::function<void()> action);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }

    void accept();
    void reject();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* m_card;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    QString m_title;
    QString m_message;
    std::function<void()> m_action;
    bool m_done = false;
};

} // namespace zelvo
