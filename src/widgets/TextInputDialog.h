#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

namespace zelvo {

// A modal dialog with one single-line field and the buttons "取消" and "确定". A click outside
// does not close it; Escape cancels and Enter confirms.
class TextInputDialog : public QDialog {
    Q_OBJECT
public:
    TextInputDialog(QWidget* parent, const QString& hint, const QString& title,
                    const std::optional<QString>& initialText);

    QLineEdit* field() const { return m_field; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

private:
    QLineEdit* m_field;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace zelvo
