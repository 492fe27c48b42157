#include "account/SecureKeyStore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <memory>

namespace zelvo {

namespace {

// Why the keychain could not serve us, in words for the debug output (never the entry's value).
QString reasonOf(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("没有可用的钥匙串服务");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("钥匙串的提示被取消");
    case QKeychain::AccessDenied:
        return QStringLiteral("钥匙串已锁定或拒绝访问");
    default:
        return QStringLiteral("钥匙串出错 (%1)").arg(job.errorString());
    }
}

// Set once the keychain has failed in this process: it is not asked again, so that a user who
// cancelled one prompt does not get a second one for the write that follows the read.
std::atomic<bool> g_keychainFailed{false};

void announceFallbackOnce(const QString& folder, const QString& reason) {
    static std::atomic<bool> announced{false};
    if (!announced.exchange(true))
        qInfo().noquote() << "⚠️ 系统钥匙串不可用 (" + reason + ")，设备密钥改存于仅本人可读的文件中:"
                          << folder;
}

void checkEntryName(const QString& entry) {
    // Entry names become file names in the fallback folder.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_.-]{1,100}$"));
    if (!valid.match(entry).hasMatch() || entry.startsWith(QLatin1Char('.')))
        throw SecureStorageError("invalid secure storage entry name");
}

} // namespace

SecureKeyStore::SecureKeyStore(SecureStorageOptions options) : m_options(std::move(options)) {}

QString SecureKeyStore::fallbackFile(const QString& entry) const {
    const QString folder = m_options.fallbackFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               : m_options.fallbackFolder;
    return folder + QStringLiteral("/keys/") + entry;
}

// Any keychain failure other than a missing entry (no service at all, a prompt that was
// cancelled, a locked collection, a broken backend) sends the entry to the owner-only file: the
// device key only has to be stable and private, and a sign-in must not end on the keychain's
// account. An entry the keychain lacks may still be in that file from an earlier fallback.
QCoro::Task<std::optional<QString>> SecureKeyStore::read(QString entry) {
    checkEntryName(entry);
    if (g_keychainFailed)
        co_return readFallback(entry);
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_options.service);
    job->setAutoDelete(false);
    job->setKey(entry);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);

    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() == QKeychain::EntryNotFound)
        co_return readFallback(entry);
    fallBack(entry, reasonOf(*job));
    co_return readFallback(entry);
}

QCoro::Task<void> SecureKeyStore::write(QString entry, QString value) {
    checkEntryName(entry);
    if (g_keychainFailed) {
        writeFallback(entry, value);
        co_return;
    }
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_options.service);
    job->setAutoDelete(false);
    job->setKey(entry);
    job->setTextData(value);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);

    if (job->error() == QKeychain::NoError)
        co_return;
    fallBack(entry, reasonOf(*job));
    writeFallback(entry, value);
}

void SecureKeyStore::fallBack(const QString& entry, const QString& reason) const {
    g_keychainFailed = true;
    announceFallbackOnce(QFileInfo(fallbackFile(entry)).absolutePath(), reason);
}

std::optional<QString> SecureKeyStore::readFallback(const QString& entry) const {
    QFile file(fallbackFile(entry));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw SecureStorageError(("cannot read the key file: " + file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

void SecureKeyStore::writeFallback(const QString& entry, const QString& value) const {
    const QString path = fallbackFile(entry);
    const QString folder = QFileInfo(path).absolutePath();
    const auto ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            throw SecureStorageError("cannot create the key folder");
    }
    // The keys folder is ours alone, whoever made it.
    QFile::setPermissions(folder, ownerOnlyFolder);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw SecureStorageError(("cannot write the key file: " + file.errorString()).toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(value.toUtf8());
    if (!file.commit())
        throw SecureStorageError(("cannot write the key file: " + file.errorString()).toStdString());
}

} // namespace zelvo
