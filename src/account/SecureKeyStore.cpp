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

// True when the keychain is missing altogether (no service on the session bus, or no bus), as
// opposed to a keychain that refused or failed.
bool keychainUnavailable(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return true;
    case QKeychain::OtherError: {
        // QtKeychain reports a missing session bus or Secret Service only through the text of
        // the underlying D-Bus error. A keychain that is there but locked or refusing is not
        // "unavailable": that stays an error rather than a quiet move to a file.
        const QString message = job.errorString();
        return message.contains(QLatin1String("Cannot autolaunch D-Bus")) ||
               message.startsWith(QLatin1String("Could not connect:")) ||
               message.contains(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) ||
               message.contains(QLatin1String("was not provided by any .service files"));
    }
    default:
        return false;
    }
}

void announceFallbackOnce(const QString& folder) {
    static std::atomic<bool> announced{false};
    if (!announced.exchange(true))
        qInfo().noquote()
            << "⚠️ 系统钥匙串不可用，设备密钥改存于仅本人可读的文件中:"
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

QCoro::Task<std::optional<QString>> SecureKeyStore::read(QString entry) {
    checkEntryName(entry);
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(m_options.service);
    job->setAutoDelete(false);
    job->setKey(entry);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);

    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (keychainUnavailable(*job)) {
        announceFallbackOnce(QFileInfo(fallbackFile(entry)).absolutePath());
        co_return readFallback(entry);
    }
    throw SecureStorageError(("cannot read the keychain: " + job->errorString()).toStdString());
}

QCoro::Task<void> SecureKeyStore::write(QString entry, QString value) {
    checkEntryName(entry);
    auto job = std::make_unique<QKeychain::WritePasswordJob>(m_options.service);
    job->setAutoDelete(false);
    job->setKey(entry);
    job->setTextData(value);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);

    if (job->error() == QKeychain::NoError)
        co_return;
    if (keychainUnavailable(*job)) {
        announceFallbackOnce(QFileInfo(fallbackFile(entry)).absolutePath());
        writeFallback(entry, value);
        co_return;
    }
    throw SecureStorageError(("cannot write the keychain: " + job->errorString()).toStdString());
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
