/*
 * Builds the dialog's title, field and button row from top to bottom and wires the buttons to
 * QDialog's accept() and reject(). The caller learns the outcome from the dialog's result and
 * reads the text through field().
 */
#include "widgets/TextInputDialog.h"

#include "widgets/DialogButtons.h"

#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zelvo {

TextInputDialog::TextInputDialog(QWidget* parent, const QString& hint, const QString& title,
                                 const std::optional<QString>& initialText)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("textInputDialog"));
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(theme::font(16, true));
    layout->addWidget(titleLabel);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(hint);
    // No value leaves the field empty with the hint showing. A given text is selected whole, so
    // typing replaces it.
    if (initialText) {
        m_field->setText(*initialText);
        m_field->selectAll();
    }
    layout->addWidget(m_field);
    const DialogButtons buttons = makeDialogButtons(this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    layout->addLayout(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The text isn't checked before accepting: an empty field confirms too, and the caller has to
    // deal with it.
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    m_field->setFocus();
}

} // namespace zelvo

#include "moc_TextInputDialog.cpp"
