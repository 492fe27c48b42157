#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace zelvo {

class ActionFeedback;

// Shows one direct link: "直链地址：", a read-only selectable field with the link and a copy
// button ("已复制"), and "关闭". Modal; a click outside does not close it.
class DirectLinkDialog : public QDialog {
    Q_OBJECT
public:
    DirectLinkDialog(const QString& link, ActionFeedback& feedback, QWidget* parent = nullptr);

    QString link() const;
    QLineEdit* field() const { return m_field; }
    QToolButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }

    void copyLink();

private:
    ActionFeedback& m_feedback;
    QLineEdit* m_field;
    QToolButton* m_copy;
    QPushButton* m_close;
};

} // namespace zelvo
