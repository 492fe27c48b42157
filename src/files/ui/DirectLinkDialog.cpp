/*
 * Presents a link in a read-only field with a copy button and a close button. The field is the
 * only place the link is kept: link() and copyLink() both read it back from there. The feedback
 * object is held by reference and must outlive the dialog, since each copy reports through it.
 */
#include "files/ui/DirectLinkDialog.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "files/ActionFlow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

DirectLinkDialog::DirectLinkDialog(const QString& link, ActionFeedback& feedback, QWidget* parent)
    : QDialog(parent), m_feedback(feedback) {
    setWindowTitle(QStringLiteral("复制直链"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("复制直链"), this);
    title->setFont(theme::font(16, true));
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("直链地址："), this));

    auto* row = new QHBoxLayout;
    m_field = new QLineEdit(link, this);
    m_field->setReadOnly(true);
    m_field->setFixedWidth(500);
    // Brings the start of a link longer than the field into view; the cursor would otherwise stand
    // at its end.
    m_field->setCursorPosition(0);
    row->addWidget(m_field);
    m_copy = new QToolButton(this);
    m_copy->setIcon(icons::icon(QStringLiteral("copy"), theme::kPrimary));
    m_copy->setIconSize(QSize(20, 20));
    m_copy->setAutoRaise(true);
    m_copy->setToolTip(QStringLiteral("复制"));
    // The button has an icon and no text, so this name is what a screen reader can announce.
    m_copy->setAccessibleName(QStringLiteral("复制"));
    row->addWidget(m_copy);
    layout->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);

    connect(m_copy, &QToolButton::clicked, this, &DirectLinkDialog::copyLink);
    // Closing counts as accept, so finished is emitted and a dialog set to delete itself on close
    // is freed.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

QString DirectLinkDialog::link() const {
    return m_field->text();
}

void DirectLinkDialog::copyLink() {
    QGuiApplication::clipboard()->setText(m_field->text());
    m_feedback.showNotice(QStringLiteral("已复制"));
}

} // namespace zelvo

#include "moc_DirectLinkDialog.cpp"
