#pragma once

#include <QString>

class QHBoxLayout;
class QPushButton;
class QWidget;

namespace zelvo {

// The button row every dialog of the client ends with: a stretch, then "取消" and the confirm
// button, the confirm button being the default one (Enter) and "取消" never taking Enter itself.
// Escape is the dialog's own business (QDialog rejects on it).
struct DialogButtons {
    QHBoxLayout* row = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;
};

enum class DialogButtonLook {
    Plain, // the platform's push buttons
    Link,  // flat, in the accent colour, as on the overlay's confirm cards
};

DialogButtons makeDialogButtons(QWidget* parent, const QString& confirmText = QStringLiteral("确定"),
                                DialogButtonLook look = DialogButtonLook::Plain);

} // namespace zelvo
