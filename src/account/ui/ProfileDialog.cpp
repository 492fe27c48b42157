/*
 * Builds a modal dialog that shows three user values in read-only boxes, each with a button that
 * copies its text to the clipboard. The constructor lays out one grid row per value and keeps the
 * boxes and buttons in two parallel lists, which field and copyButton read by Row. showFor is the
 * way to open it without blocking: it creates the dialog, has it delete itself on close and
 * returns it.
 */
#include "account/ui/ProfileDialog.h"

#include "widgets/DialogButtons.h"

#include "widgets/Icons.h"
#include "widgets/OverlayLayer.h"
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

ProfileDialog::ProfileDialog(const UserInfo& user, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("profileDialog"));
    setWindowTitle(QStringLiteral("我的信息"));
    setModal(true);
    setFixedWidth(kWidth);
    setStyleSheet(QStringLiteral(
        "QLineEdit { border: 1px solid #DDE2E8; border-radius: 6px; padding: 5px 8px; background: #F7F9FB; }"
        "QToolButton { border: none; border-radius: 6px; padding: 4px; }"
        "QToolButton:hover { background: #EEF4FC; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("我的信息"), this);
    title->setFont(theme::font(16, true));
    layout->addWidget(title);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    // The order here must match the Row enum, since the lists are filled in this order and looked
    // up by the enum's number: Phone is 1 and finds the second pair.
    const QList<std::pair<QString, QString>> rows = {{QStringLiteral("UID："), user.id},
                                                     {QStringLiteral("手机号："), user.phone},
                                                     {QStringLiteral("昵称："), user.nickname}};
    for (int i = 0; i < rows.size(); ++i) {
        auto* label = new QLabel(rows[i].first, this);
        label->setFont(theme::font(14));
        auto* field = new QLineEdit(rows[i].second, this);
        field->setReadOnly(true);
        // A value longer than the box shows its beginning, not its end.
        field->setCursorPosition(0);
        label->setBuddy(field);
        auto* copy = new QToolButton(this);
        copy->setIcon(icons::icon(QStringLiteral("copy"), QColor(0x5F, 0x67, 0x73)));
        copy->setIconSize(QSize(18, 18));
        copy->setCursor(Qt::PointingHandCursor);
        // The label ends in a full-width colon, one character, which is cut off for the button's
        // name: "手机号：" gives "复制手机号".
        QString name = rows[i].first;
        name.chop(1);
        copy->setAccessibleName(QStringLiteral("复制") + name);
        copy->setToolTip(copy->accessibleName());
        // The value is read when pressed: it is what the box shows, not a copy taken earlier.
        connect(copy, &QToolButton::clicked, this, [field] {
            QGuiApplication::clipboard()->setText(field->text());
            OverlayLayer::showPageNotice(QStringLiteral("已复制"));
        });
        grid->addWidget(label, i, 0);
        grid->addWidget(field, i, 1);
        grid->addWidget(copy, i, 2);
        m_fields.append(field);
        m_copyButtons.append(copy);
    }

    const DialogButtons buttons = makeDialogButtons(this);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    layout->addLayout(buttons.row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

ProfileDialog* ProfileDialog::showFor(const UserInfo& user, QWidget* parent) {
    // The dialog belongs to the top-level window, not to the widget passed in; a null parent
    // leaves it without an owner. Because it deletes itself on close, the returned pointer must
    // not be used after that.
    auto* dialog = new ProfileDialog(user, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// value() gives null for an index outside the list instead of asserting.
QLineEdit* ProfileDialog::field(Row row) const {
    return m_fields.value(int(row));
}

QToolButton* ProfileDialog::copyButton(Row row) const {
    return m_copyButtons.value(int(row));
}

} // namespace zelvo

#include "moc_ProfileDialog.cpp"
