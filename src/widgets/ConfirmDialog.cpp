#include "widgets/ConfirmDialog.h"

#include "widgets/AccessibleRows.h"
#include "widgets/DialogButtons.h"

#include "widgets/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zelvo {

ConfirmDialog::ConfirmDialog(QWidget* window, const QString& title, const QString& message,
                             const QString& confirmText, std::function<void()> action)
    : QWidget(window), m_title(title), m_message(message), m_action(std::move(action))
{
    setObjectName(QStringLiteral("confirmDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("confirmCard"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("QWidget#confirmCard { background: white; border-radius: 12px; }"));
    m_card->setMinimumWidth(320);
    m_card->setMaximumWidth(480);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto* titleLabel = new QLabel(title, m_card);
    titleLabel->setFont(theme::font(18, true));
    layout->addWidget(titleLabel);
    auto* messageLabel = new QLabel(message, m_card);
    // Messages carry text from the network (file names, release notes): never read as markup.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setFont(theme::font(15));
    layout->addWidget(messageLabel);
    const DialogButtons buttons = makeDialogButtons(m_card, confirmText, DialogButtonLook::Link);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    layout->addLayout(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &ConfirmDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &ConfirmDialog::accept);

    // Announced as a dialog named by its title, and the only thing a screen reader reaches in
    // the window while it is open.
    setAccessibleName(title);
    setAccessibleDescription(message);
    setProperty(kAccessibleMenuRole, QStringLiteral("dialog"));
    adoptAccessibility(this);

    window->installEventFilter(this);
    place();
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
}

void ConfirmDialog::accept()
{
    if (m_done)
        return;
    m_done = true;
    // The action may replace every page of the window (switching account); the dialog belongs
    // to the window, not to a page, so it is still here to close afterwards.
    auto action = std::move(m_action);
    if (action)
        action();
    close();
}

void ConfirmDialog::reject()
{
    if (m_done)
        return;
    m_done = true;
    close();
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ConfirmDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focusWidget() == m_cancel)
            reject();
        else
            accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ConfirmDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.38 * 255)));
}

void ConfirmDialog::place()
{
    setGeometry(parentWidget()->rect());
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
}

} // namespace zelvo

#include "moc_ConfirmDialog.cpp"
