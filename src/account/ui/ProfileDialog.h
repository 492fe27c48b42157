#pragma once

#include "account/UserInfo.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zelvo {

// "我的信息": the user's UID, phone number and nickname, each in a read-only box with a copy
// button. Modal, 480 wide; a click outside does not close it; "取消" and "确定" only close it.
class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;

    enum class Row { Uid, Phone, Nickname };

    explicit ProfileDialog(const UserInfo& user, QWidget* parent = nullptr);

    // Opens the dialog for the user over `parent`'s window and returns at once; the dialog
    // deletes itself when closed.
    static ProfileDialog* showFor(const UserInfo& user, QWidget* parent);

    QLineEdit* field(Row row) const;
    QToolButton* copyButton(Row row) const;
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

private:
    void addRow(Row row, const QString& label, const QString& value);

    QList<QLineEdit*> m_fields;
    QList<QToolButton*> m_copyButtons;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace zelvo
