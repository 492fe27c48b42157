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

void DownloadManager::publishActive(QList<DownloadRecord> tasks) {
    m_active = std::move(tasks);
    m_shownActive.clear();
    for (const auto& record : m_active)
        if (shown(record))
            m_shownActive.append(record);
    TransferCounts::instance().setRunningDownloads(int(m_shownActive.size()));
    emit activeTasksChanged();
}

void DownloadManager::publishCompleted(QList<DownloadRecord> tasks) {
    m_completed = std::move(tasks);
    m_shownCompleted.clear();
    for (const auto& record : m_completed)
        if (shown(record))
            m_shownCompleted.append(record);
    emit completedTasksChanged();
}

void DownloadManager::replaceActive(const QString& gid, const std::function<void(DownloadRecord&)>& change) {
    QList<DownloadRecord> tasks = m_active;
    for (auto& task : tasks)
        if (task.taskId == gid)
            change(task);
    publishActive(std::move(tasks));
    saveActive();
}

void DownloadManager::setAccount(const QString& uid) {
    if (uid == m_account)
        return;
    m_account = uid;
    adoptOwnerless();
    publishActive(m_active);
    publishCompleted(m_completed);
    continueRestored();
}

// Records stored before tasks had owners cannot tell whose they are. They go to one account, the
// first that signs in after the update (on a shared computer the others never see them), rather
// than to every account.
void DownloadManager::adoptOwnerless() {
    if (m_account.isEmpty())
        return;
    bool changedActive = false;
    bool changedCompleted = false;
    for (auto& record : m_active) {
        if (record.owner.isEmpty()) {
            record.owner = m_account;
            changedActive = true;
        }
    }
    for (auto& record : m_completed) {
        if (record.owner.isEmpty()) {
            record.owner = m_account;
            changedCompleted = true;
        }
    }
    if (changedActive) {
        publishActive(m_active);
        saveActive();
    }
    if (changedCompleted) {
        publishCompleted(m_completed);
        saveCompleted();
    }
}

void DownloadManager::saveCompleted() {
    QStringList texts;
    for (const auto& record : m_completed)
        texts.append(record.toFinishedJson());
    storeTexts(settings::kCompletedDownloadTasks, std::move(texts), QStringLiteral("保存已完成任务失败: "));
}

void DownloadManager::saveActive() {
    QStringList texts;
    for (const auto& record : m_active)
        texts.append(record.toActiveJson());
    storeTexts(settings::kActiveDownloadTasks, std::move(texts), QStringLiteral("保存下载任务失败: "));
}

void DownloadManager::loadCompleted() {
    loadTexts(this, settings::kCompletedDownloadTasks, QStringLiteral("加载已完成任务列表失败: "),
              [](DownloadManager& self, const QStringList& texts) {
                  QList<DownloadRecord> records;
                  for (const QString& text : texts) {
                      try {
                          records.append(DownloadRecord::fromFinishedJson(text, self.now()));
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析已完成任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  self.publishCompleted(std::move(records));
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
                  QList<DownloadRecord> restored;
                  for (const QString& text : texts) {
                      try {
                          DownloadRecord record = DownloadRecord::fromActiveJson(text, self.now());
                          const QString path = joinPath(record.localPath, record.outputName);
                          self.m_localFilePaths.insert(record.taskId, path);
                          self.m_claimedPaths.insert(path);
                          restored.append(record);
                      } catch (const std::exception& error) {
                          qWarning().noquote() << "解析下载任务失败: " + QString::fromUtf8(error.what());
                      }
                  }
                  if (restored.isEmpty())
                      return;
                  QList<DownloadRecord> tasks = self.m_active;
                  tasks.append(restored);
                  self.publishActive(std::move(tasks));
                  self.adoptOwnerless();
                  self.continueRestored();
              });
}

void DownloadManager::moveToFinished(const DownloadRecord& record) {
    QList<DownloadRecord> finished = m_completed;
    finished.prepend(record);
    if (finished.size() > kMaxFinishedRecords)
        finished.erase(finished.begin() + kMaxFinishedRecords, finished.end());
    publishCompleted(std::move(finished));
    saveCompleted();
}

void DownloadManager::dropActive(const QString& gid) {
    QList<DownloadRecord> tasks = m_active;
    tasks.removeIf([&](const DownloadRecord& r) { return r.taskId == gid; });
    publishActive(std::move(tasks));
    saveActive();
}

void DownloadManager::removeCompletedRecord(const QString& taskId) {
    QList<DownloadRecord> finished = m_completed;
    finished.removeIf([&](const DownloadRecord& r) { return r.taskId == taskId; });
    publishCompleted(std::move(finished));
    saveCompleted();
}

} // namespace zelvo
