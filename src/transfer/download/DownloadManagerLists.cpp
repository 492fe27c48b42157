// DownloadManager: the lists of tasks, their owners and their stored form.
#include "transfer/download/DownloadManager.h"

#include "transfer/download/DownloadManagerSupport.h"

#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/TransferCounts.h"

#include <QDebug>

#include <functional>

namespace zelvo {

using namespace download_support;

namespace {

// Stores a list of records' texts in the background; a failure is logged with its prefix.
QCoro::Task<void> storeTexts(const settings::Key<QStringList>& key, QStringList values, QString failure) {
    try {
        SettingsStore* store = co_await SettingsStore::open();
        co_await store->set(key, values);
    } catch (const std::exception& error) {
        qWarning().noquote() << failure + QString::fromUtf8(error.what());
    }
}

// Reads a stored list of records' texts and hands it to `use` while `owner` lives; a failure to
// read is logged with its prefix.
QCoro::Task<void> loadTexts(QPointer<DownloadManager> owner, const settings::Key<QStringList>& key,
                            QString failure, std::function<void(DownloadManager&, const QStringList&)> use) {
    try {
        SettingsStore* store = co_await SettingsStore::open();
        if (!owner)
            co_return;
        use(*owner, store->get(key).value_or(QStringList()));
    } catch (const std::exception& error) {
        qWarning().noquote() << failure + QString::fromUtf8(error.what());
    }
}

} // namespace

void DownloadManager::publishActive() {
    m_shownActive = m_active.of(m_account).records();
    TransferCounts::instance().setRunningDownloads(int(m_shownActive.size()));
    emit activeTasksChanged();
}

void DownloadManager::publishCompleted() {
    m_shownCompleted = m_completed.of(m_account).records();
    emit completedTasksChanged();
}

void DownloadManager::replaceActive(const QString& gid, const std::function<void(DownloadTask&)>& change) {
    if (const TaskPtr task = m_active.find(gid))
        change(*task);
    publishActive();
    saveActive();
}

void DownloadManager::setAccount(const QString& uid) {
    if (uid == m_account)
        return;
    m_account = uid;
    adoptOwnerless();
    publishActive();
    publishCompleted();
    continueRestored();
}

// Records stored before tasks had owners cannot tell whose they are. They go to one account, the
// first that signs in after the update (on a shared computer the others never see them), rather
// than to every account.
void DownloadManager::adoptOwnerless() {
    if (m_account.isEmpty())
        return;
    const bool changedActive = m_active.adopt(m_account);
    const bool changedCompleted = m_completed.adopt(m_account);
    if (changedActive) {
        publishActive();
        saveActive();
    }
    if (changedCompleted) {
        publishCompleted();
        saveCompleted();
    }
}

void DownloadManager::saveCompleted() {
    QStringList texts;
    for (const auto& task : m_completed.all())
        texts.append(task->finishedText());
    storeTexts(settings::kCompletedDownloadTasks, std::move(texts), QStringLiteral("保存已完成任务失败: "));
}

void DownloadManager::saveActive() {
    QStringList texts;
    for (const auto& task : m_active.all())
        texts.append(task->activeText());
    storeTexts(settings::kActiveDownloadTasks, std::move(texts), QStringLiteral("保存下载任务失败: "));
}

void DownloadManager::loadCompleted() {
    loadTexts(this, settings::kCompletedDownloadTasks, QStringLiteral("加载已完成任务列表失败: "),
              [](DownloadManager& self, const QStringList& texts) {
                  AccountTaskLists tasks;
                  for (const QString& text : texts) {
                      try {
                          tasks.append(std::make_shared<DownloadTask>(
                              DownloadTask::fromFinishedText(text, self.now())));
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析已完成任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  self.m_completed = std::move(tasks);
                  self.publishCompleted();
                  self.adoptOwnerless();
              });
}

// Unfinished tasks of an earlier run come back detached: the engine of this run does not know
// them. Those the user had paused stay paused until resumed; the others are handed to the engine
// again once their owner is signed in, with the same directory and output name, and the engine
// continues from its control file next to the partial file.
void DownloadManager::loadActive() {
    loadTexts(this, settings::kActiveDownloadTasks, QStringLiteral("加载下载任务失败: "),
              [](DownloadManager& self, const QStringList& texts) {
                  bool restored = false;
                  for (const QString& text : texts) {
                      try {
                          auto task =
                              std::make_shared<DownloadTask>(DownloadTask::fromActiveText(text, self.now()));
                          const QString path = joinPath(task->record().localPath, task->record().outputName);
                          task->setLocalFilePath(path);
                          self.m_claimedPaths.insert(path);
                          self.m_active.append(std::move(task));
                          restored = true;
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析下载任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  if (!restored)
                      return;
                  self.publishActive();
                  self.adoptOwnerless();
                  self.continueRestored();
              });
}

// Each account keeps its own hundred: another account's downloads never push a record out.
void DownloadManager::moveToFinished(TaskPtr task) {
    const QString owner = task->owner();
    m_completed.prepend(std::move(task));
    m_completed.truncate(owner, kMaxFinishedRecords);
    publishCompleted();
    saveCompleted();
}

void DownloadManager::dropActive(const QString& gid) {
    m_active.removeAll(gid);
    publishActive();
    saveActive();
}

void DownloadManager::removeCompletedRecord(const QString& taskId) {
    m_completed.removeAll(m_account, taskId);
    publishCompleted();
    saveCompleted();
}

} // namespace zelvo
