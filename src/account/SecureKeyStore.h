#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace zelvo {

// Raised when the secure storage cannot be read or written.
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SecureStorageOptions {
    // The keychain's namespace for our entries.
    QString service = QStringLiteral("Zelvo云盘");
    // Where entries go when no keychain service runs; empty means the application data folder.
    QString fallbackFolder;
};

// Small secrets in the user's keychain (Secret Service on Linux) through QtKeychain. Where the
// keychain cannot serve them (no keychain service, a prompt that was cancelled, a locked
// keychain), entries live in owner-only files in the application data folder instead, and the
// keychain is not asked again in this process; that is announced once per process on the debug
// output. Entry values never reach the debug output.
class SecureKeyStore {
public:
    explicit SecureKeyStore(SecureStorageOptions options = {});

    // None when the entry does not exist.
    QCoro::Task<std::optional<QString>> read(QString entry);
    QCoro::Task<void> write(QString entry, QString value);

    // The file an entry lives in when the keychain is unavailable.
    QString fallbackFile(const QString& entry) const;

private:
    void fallBack(const QString& entry, const QString& reason) const;
    std::optional<QString> readFallback(const QString& entry) const;
    void writeFallback(const QString& entry, const QString& value) const;

    SecureStorageOptions m_options;
};

} // namespace zelvo
