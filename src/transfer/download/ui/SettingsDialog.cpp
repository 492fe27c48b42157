/*
 * Shows the current download directory and speed limit in a form and hands both back to the
 * manager on save. The picker changes only the text field; save reads the fields, creates the
 * folder when it does not exist, then awaits the directory change and after it the limit change.
 * The form stays open when a step fails, so the user can try again.
 */
#include "transfer/download/ui/SettingsDialog.h"

#include "transfer/download/DownloadManager.h"

#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zelvo {

SettingsDialog::SettingsDialog(DownloadManager* manager, const QString& directory, qint64 speedLimit,
                               QWidget* parent)
    : QDialog(parent), m_manager(manager), m_storedLimit(speedLimit) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("设置"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("设置"), this);
    title->setFont(theme::font(16, true));
    layout->addWidget(title);

    layout->addWidget(new QLabel(QStringLiteral("下载保存目录"), this));
    auto* row = new QHBoxLayout;
    m_directory = new QLineEdit(directory, this);
    m_directory->setReadOnly(true);
    m_directory->setFixedWidth(kDirectoryWidth);
    m_directory->setAccessibleName(QStringLiteral("下载保存目录"));
    m_pick = new QPushButton(QStringLiteral("选择文件夹"), this);
    row->addWidget(m_directory);
    row->addWidget(m_pick);
    layout->addLayout(row);

    layout->addWidget(new QLabel(QStringLiteral("下载限速（KB/s，0 为不限速）"), this));
    m_speedLimit = new QSpinBox(this);
    m_speedLimit->setRange(0, 10 * 1024 * 1024);
    m_speedLimit->setSuffix(QStringLiteral(" KB/s"));
    m_speedLimit->setSpecialValueText(QStringLiteral("不限速"));
    // The field counts in units of 1024 bytes, so a limit of 2048000 shows as 2000. Capping while
    // still in qint64 keeps a huge limit from overflowing the cast to int.
    m_speedLimit->setValue(int(std::min<qint64>(speedLimit / 1024, m_speedLimit->maximum())));
    m_speedLimit->setAccessibleName(QStringLiteral("下载限速"));
    layout->addWidget(m_speedLimit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    connect(m_pick, &QPushButton::clicked, this, &SettingsDialog::openPicker);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The returned task is dropped here: a QCoro task starts at once and runs on without an owner.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
}

SettingsDialog* SettingsDialog::showFor(DownloadManager* manager, QWidget* parent) {
    if (!manager || manager->downloadDirectory().isEmpty())
        return nullptr;
    auto* dialog = new SettingsDialog(manager, manager->downloadDirectory(), manager->speedLimit(), parent ? parent->window() : nullptr);
    // open() does not block, so nobody is left to delete the dialog after it closes; callers must
    // expect the returned pointer to dangle from then on.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void SettingsDialog::openPicker() {
    // The picker deletes itself on close, which turns this QPointer null; a second click therefore
    // raises an open picker and otherwise makes a new one.
    if (m_picker) {
        m_picker->raise();
        return;
    }
    // Not modal: the main window stays usable while the picker is open.
    m_picker = new QFileDialog(this, QStringLiteral("选择下载保存目录"), m_directory->text());
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker->setFileMode(QFileDialog::Directory);
    m_picker->setOption(QFileDialog::ShowDirsOnly, true);
    m_picker->setWindowModality(Qt::NonModal);
    connect(m_picker, &QFileDialog::fileSelected, this, &SettingsDialog::chooseFolder);
    m_picker->show();
}

void SettingsDialog::chooseFolder(const QString& path) {
    if (!path.isEmpty())
        m_directory->setText(QDir::toNativeSeparators(path));
}

QCoro::Task<void> SettingsDialog::save() {
    // The UI stays live during the awaits below, so a second click on save can arrive while the
    // first still runs; it is ignored.
    if (m_saving)
        co_return;
    const QString directory = m_directory->text();
    if (directory.isEmpty()) {
        OverlayLayer::showNotice(QStringLiteral("目录不能为空"));
        co_return;
    }
    if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory)) {
        OverlayLayer::showNotice(QStringLiteral("目录创建失败: ") + QStringLiteral("无法创建 ") + directory);
        co_return;
    }
    // The dialog or the manager can be destroyed during an await. These pointers live in the
    // coroutine frame and turn null when that happens.
    QPointer<SettingsDialog> self(this);
    QPointer<DownloadManager> manager = m_manager;
    // Widened before multiplying: the top of the range, 10485760 KB/s, gives 10737418240, which
    // does not fit a 32-bit int.
    const qint64 limit = qint64(m_speedLimit->value()) * 1024;
    m_saving = true;
    // Which step failed decides the words: the folder, or the speed limit after it.
    QString failure = QStringLiteral("更新目录失败: ");
    try {
        if (!manager)
            throw std::runtime_error("会话未激活，无法更新目录");
        // The directory goes first, so when the limit then fails the new directory is already set.
        co_await manager->setDownloadDirectory(directory);
        failure = QStringLiteral("更新限速失败: ");
        // An unchanged limit is not sent again, and the manager is tested once more because it may
        // have gone during the previous await.
        if (limit != m_storedLimit && manager)
            co_await manager->setSpeedLimit(limit);
    } catch (const std::exception& error) {
        if (self) {
            m_saving = false;
            OverlayLayer::showNotice(failure + QString::fromUtf8(error.what()));
        }
        co_return;
    }
    // When the dialog was closed meanwhile, the settings are applied but no notice appears.
    if (!self)
        co_return;
    m_saving = false;
    accept();
    OverlayLayer::showNotice(QStringLiteral("下载目录已更新为: ") + directory);
}

} // namespace zelvo

#include "moc_SettingsDialog.cpp"
