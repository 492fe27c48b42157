/*
 * Shows a share's address and code in read-only fields and copies them to the clipboard. The
 * fields are the only place the dialog keeps the two values, so each copy method reads them back
 * from there and then reports through the feedback object, which must outlive the dialog. Copying
 * leaves the dialog open.
 */
#include "files/ui/ShareResultDialog.h"

#include "files/ActionFlow.h"
#include "files/ShareRecord.h"
#include "files/ui/ListStyle.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

QToolButton* copyButton(QWidget* parent, const QString& name) {
    return liststyle::iconButton(QStringLiteral("copy"), name, parent, theme::kPrimary);
}

QLineEdit* readOnlyField(const QString& text, const QString& name, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setReadOnly(true);
    field->setAccessibleName(name);
    field->setMinimumWidth(360);
    // A line edit created with text has its cursor at the end; moving it to the start makes a long
    // address show its beginning.
    field->setCursorPosition(0);
    return field;
}

} // namespace

// Opens nothing by itself: the caller shows the dialog. The same label texts serve as visible
// captions and as accessible names of the fields, so a changed caption is changed in both.
ShareResultDialog::ShareResultDialog(const QString& address, const QString& code, ActionFeedback& feedback,
                                     QWidget* parent)
    : QDialog(parent), m_feedback(feedback) {
    const QString title = QStringLiteral("成功创建分享链接");
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, this);
    heading->setFont(theme::font(16, true));
    layout->addWidget(heading);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    const QString addressLabel = QStringLiteral("分享地址：");
    const QString codeLabel = QStringLiteral("提取码：");
    m_address = readOnlyField(address, addressLabel, this);
    m_code = readOnlyField(code, codeLabel, this);
    m_copyAddress = copyButton(this, QStringLiteral("复制分享地址"));
    m_copyCode = copyButton(this, QStringLiteral("复制提取码"));
    auto* addressName = new QLabel(addressLabel, this);
    // The buddy ties the caption to its field for assistive technology as well.
    addressName->setBuddy(m_address);
    auto* codeName = new QLabel(codeLabel, this);
    codeName->setBuddy(m_code);
    grid->addWidget(addressName, 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(m_copyAddress, 0, 2);
    grid->addWidget(codeName, 1, 0);
    grid->addWidget(m_code, 1, 1);
    grid->addWidget(m_copyCode, 1, 2);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_copyAll = new QPushButton(QStringLiteral("复制地址"), this);
    // Enter copies the address with the code instead of closing the dialog.
    m_copyAll->setDefault(true);
    buttons->addWidget(m_close);
    buttons->addWidget(m_copyAll);
    layout->addLayout(buttons);

    connect(m_copyAddress, &QToolButton::clicked, this, &ShareResultDialog::copyAddress);
    connect(m_copyCode, &QToolButton::clicked, this, &ShareResultDialog::copyCode);
    connect(m_copyAll, &QPushButton::clicked, this, &ShareResultDialog::copyAddressWithCode);
    // Closing by button accepts, while Escape rejects as in any QDialog; a caller that looks at
    // the result code sees the difference.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void ShareResultDialog::copyAddress() {
    QGuiApplication::clipboard()->setText(m_address->text());
    m_feedback.showNotice(QStringLiteral("已复制"));
}

void ShareResultDialog::copyCode() {
    QGuiApplication::clipboard()->setText(m_code->text());
    m_feedback.showNotice(QStringLiteral("已复制"));
}

// Joins both fields through shareAddressWithCode(), unlike copyAddress(), which takes the address
// field as it stands. The notice differs too, so the user can tell which copy was made.
void ShareResultDialog::copyAddressWithCode() {
    QGuiApplication::clipboard()->setText(shareAddressWithCode(m_address->text(), m_code->text()));
    m_feedback.showNotice(QStringLiteral("已复制分享地址"));
}

} // namespace zelvo

#include "moc_ShareResultDialog.cpp"
