/*
 * Builds a dialog's cancel and confirm buttons in a right-aligned row and returns them
 * unconnected; the caller wires the clicks and places the row.
 */
#include "widgets/DialogButtons.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace zelvo {

DialogButtons makeDialogButtons(QWidget* parent, const QString& confirmText, DialogButtonLook look) {
    DialogButtons buttons;
    // The buttons belong to `parent` from the start, but the row has no owner until the caller
    // adds it to a layout.
    buttons.row = new QHBoxLayout;
    buttons.row->addStretch();
    buttons.cancel = new QPushButton(QStringLiteral("取消"), parent);
    buttons.confirm = new QPushButton(confirmText, parent);
    buttons.cancel->setAutoDefault(false);
    buttons.confirm->setDefault(true);
    if (look == DialogButtonLook::Link) {
        buttons.cancel->setFlat(true);
        buttons.confirm->setFlat(true);
        buttons.cancel->setStyleSheet(QStringLiteral("QPushButton { color: #2196F3; padding: 6px 14px; }"));
        buttons.confirm->setStyleSheet(
            QStringLiteral("QPushButton { color: #2196F3; padding: 6px 14px; font-weight: bold; }"));
    }
    buttons.row->addWidget(buttons.cancel);
    buttons.row->addWidget(buttons.confirm);
    return buttons;
}

} // namespace zelvo
