#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zelvo {

class DownloadManager;

// "设置": where downloads are saved, with the system folder picker, and the overall download
// speed limit (KB/s, 0 for none). Modal, not closed by a click outside; nothing is saved until
// "保存".
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDirectoryWidth = 380;

    SettingsDialog(DownloadManager* manager, const QString& directory, qint64 speedLimit, QWidget* parent = nullptr);

    // Opens the dialog over parent's window and returns at once; none when the manager has no
    // directory yet (its engine did not start). The dialog deletes itself when closed.
    static SettingsDialog* showFor(DownloadManager* manager, QWidget* parent);

    QLineEdit* directoryField() const { return m_directory; }
    QSpinBox* speedLimitField() const { return m_speedLimit; }
    QPushButton* pickButton() const { return m_pick; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    // The open folder picker, if any.
    QFileDialog* folderPicker() const { return m_picker; }

    // What the picker does with the user's choice: a non-empty path replaces the directory.
    void chooseFolder(const QString& path);

    QCoro::Task<void> save();

private:
    void openPicker();

    QPointer<DownloadManager> m_manager;
    QLineEdit* m_directory;
    QSpinBox* m_speedLimit;
    QPushButton* m_pick;
    QPushButton* m_cancel;
    QPushButton* m_save;
    QPointer<QFileDialog> m_picker;
    qint64 m_storedLimit;
    bool m_saving = false;
};

} // namespace zelvo
