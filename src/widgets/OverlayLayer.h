#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace zelvo {

class Notice;
class LoadingOverlay;
class ConfirmDialog;

// The layer over the whole window that draws the four feedback elements of every page: the
// notice, the loading overlay, the confirmation and the text-input dialog. It is installed once
// on the main window at start-up, so services and pages can report without holding a page.
// UI thread only.
class OverlayLayer {
public:
    static constexpr int kShortNoticeMs = 2000;
    static constexpr int kPageNoticeMs = 3000;

    // Installs the layer over the window (the window must outlive every call below).
    static void install(QWidget* window);
    static QWidget* window();

    // Short notice (2 s): sign-in, registration, reset and SMS answers, input rules.
    static void showNotice(const QString& text);
    // Page notice (3 s): results of page operations and service errors.
    static void showPageNotice(const QString& text);

    // At most one loading overlay: a second showLoading replaces the text of the shown one.
    static void showLoading(const QString& text);
    // Closes the loading overlay if one is shown; otherwise does nothing.
    static void dismissLoading();

    // Shows the question and returns at once; the action runs when the user confirms.
    static void confirm(const QString& message, std::function<void()> action,
                        const QString& title = QStringLiteral("提示"),
                        const QString& confirmText = QStringLiteral("确定"));

    // Opens the text-input dialog over the context's window; yields the field's text when
    // confirmed ("" is a valid answer) and none when cancelled.
    static QCoro::Task<std::optional<QString>> askText(QWidget* context, const QString& hint,
                                                        const QString& title,
                                                        const std::optional<QString>& initialText = std::nullopt);

    // What is shown right now; for tests and for code that must know.
    static Notice* currentNotice();
    static LoadingOverlay* currentLoading();
    static ConfirmDialog* currentConfirm();

private:
    static void show(const QString& text, int displayMs);
};

} // namespace zelvo
