#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zelvo {

class ActionFeedback;

// "成功创建分享链接": the address and the extraction code, each in a read-only field with a copy
// button ("已复制"), then "关闭" and "复制地址" (address with "?pwd=" and the code, "已复制分享地址";
// the dialog stays open). Also what "查看链接" shows for an existing share.
class ShareResultDialog : public QDialog {
    Q_OBJECT
public:
    ShareResultDialog(const QString& address, const QString& code, ActionFeedback& feedback,
                      QWidget* parent = nullptr);

    void copyAddress();
    void copyCode();
    void copyAddressWithCode();

    QLineEdit* addressField() const { return m_address; }
    QLineEdit* codeField() const { return m_code; }
    QToolButton* copyAddressButton() const { return m_copyAddress; }
    QToolButton* copyCodeButton() const { return m_copyCode; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* copyAllButton() const { return m_copyAll; }

private:
    ActionFeedback& m_feedback;
    QLineEdit* m_address;
    QLineEdit* m_code;
    QToolButton* m_copyAddress;
    QToolButton* m_copyCode;
    QPushButton* m_close;
    QPushButton* m_copyAll;
};

} // namespace zelvo
