#include "widgets/OverlayLayer.h"

#include "widgets/AccessibleRows.h"
#include "widgets/ConfirmDialog.h"
#include "widgets/LoadingOverlay.h"
#include "widgets/Notice.h"
#include "widgets/TextInputDialog.h"

#include <QDebug>

#include <qcoro/qcorosignal.h>

namespace zelvo {

namespace {

QPointer<QWidget> g_window;
QPointer<Notice> g_notice;
QPointer<LoadingOverlay> g_loading;
QPointer<ConfirmDialog> g_confirm;

QWidget* requireWindow()
{
    if (!g_window)
        qWarning("OverlayLayer: used before install() or after the window was closed");
    return g_window;
}

} // namespace

void OverlayLayer::install(QWidget* window)
{
    g_window = window;
    if (window) {
        window->setProperty(kAccessibleMenuRole, QStringLiteral("overlayHost"));
        adoptAccessibility(window);
    }
}

QWidget* OverlayLayer::window()
{
    return g_window;
}

void OverlayLayer::show(const QString& text, int displayMs)
{
    QWidget* window = requireWindow();
    if (!window)
        return;
    // A new notice replaces the one on screen: two texts stacked on the same spot would be
    // unreadable, and the newer one is what the user just caused.
    delete g_notice.data();
    g_notice = new Notice(window, text, displayMs);
}

void OverlayLayer::showNotice(const QString& text)
{
    show(text, kShortNoticeMs);
}

void OverlayLayer::showPageNotice(const QString& text)
{
    show(text, kPageNoticeMs);
}

void OverlayLayer::showLoading(const QString& text)
{
    QWidget* window = requireWindow();
    if (!window)
        return;
    if (g_loading) {
        g_loading->setText(text);
        g_loading->raise();
        return;
    }
    g_loading = new LoadingOverlay(window, text);
}

void OverlayLayer::dismissLoading()
{
    if (g_loading) {
        LoadingOverlay* overlay = g_loading;
        g_loading = nullptr;
        // Gone at once, not at the next turn of the event loop: its input filter must not
        // outlive the dismissal.
        delete overlay;
    }
}

void OverlayLayer::confirm(const QString& message, std::function<void()> action, const QString& title,
                           const QString& confirmText)
{
    QWidget* window = requireWindow();
    if (!window)
        return;
    g_confirm = new ConfirmDialog(window, title, message, confirmText, std::move(action));
}

QCoro::Task<std::optional<QString>> OverlayLayer::askText(QWidget* context, const QString& hint,
                                                          const QString& title,
                                                          const std::optional<QString>& initialText)
{
    QWidget* parent = context ? context->window() : requireWindow();
    // Not deleted on close: the awaited signal is delivered queued, and the dialog must still
    // be there when it arrives.
    QPointer<TextInputDialog> dialog = new TextInputDialog(parent, hint, title, initialText);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->field()->text();
}

Notice* OverlayLayer::currentNotice()
{
    return g_notice;
}

LoadingOverlay* OverlayLayer::currentLoading()
{
    return g_loading;
}

ConfirmDialog* OverlayLayer::currentConfirm()
{
    return g_confirm;
}

} // namespace zelvo
