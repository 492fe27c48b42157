#pragma once

#include "files/ShareRecord.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelvo {

class ActionFeedback;
class FileService;

// Creates a share of some entries: the expiry ("1天", "7天", "30天", "永久有效") and the code
// ("无提取码", "随机提取码", "自定义提取码" with its field) as rows of buttons, then "取消" / "确定".
// Every opening starts from "永久有效" and "随机提取码". On success result() holds the address and
// the code sent; the dialog stays open when the service refuses.
class ShareDialog : public QDialog {
    Q_OBJECT
public:
    struct Result {
        QString shareUrl;
        QString extractCode;
    };
    static constexpr int kExpiryDays[] = {1, 7, 30, 999};

    ShareDialog(QString name, QStringList ids, std::shared_ptr<FileService> files, ActionFeedback& feedback,
                QWidget* parent = nullptr);

    // 520 wide in a window wider than 600, otherwise 90 % of the window's width.
    static int widthFor(int windowWidth);

    const std::optional<Result>& result() const { return m_result; }

    // The choices as index into the rows above.
    void chooseExpiry(int index);
    void chooseCode(ShareCodeChoice choice);
    int expiryIndex() const;
    ShareCodeChoice codeChoice() const;

    // "确定".
    QCoro::Task<void> confirm();

    QLabel* titleLabel() const { return m_title; }
    QAbstractButton* expiryButton(int index) const;
    QAbstractButton* codeButton(ShareCodeChoice choice) const;
    QLineEdit* customField() const { return m_custom; }
    QLabel* customError() const { return m_error; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateCustomField();
    void setErrorShown(bool shown);

    QString m_name;
    QStringList m_ids;
    std::shared_ptr<FileService> m_files;
    ActionFeedback& m_feedback;
    std::optional<Result> m_result;
    bool m_busy = false;

    QLabel* m_title;
    QButtonGroup* m_expiry;
    QButtonGroup* m_code;
    QWidget* m_customRow;
    QLineEdit* m_custom;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace zelvo
