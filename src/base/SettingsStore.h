#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace zelvo {

// Raised by open() when the backing file cannot be read, and by the set/remove operations when
// the backing file could not be written.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's one local key-value store. Values are typed (text, 64-bit integer, double, list
// of texts); the whole store lives in memory after the first open(), and every change is written
// to a JSON file in the user's application data folder off the UI thread. Used from the UI
// thread only.
class SettingsStore {
public:
    // The process-wide store. The first call loads the backing file; calls made while that load
    // runs wait for the same load; later calls return the same instance at once. A failed load
    // is reported to every waiting caller and the next call tries again.
    static QCoro::Task<SettingsStore*> open();

    // Reads from memory. Reading a key that holds another type is a programming error.
    std::optional<QString> getText(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getTextList(const QString& key) const;

    // The in-memory value changes at once; the task completes when the backing file holds the
    // value (or throws SettingsError when the write failed; the in-memory value stays changed).
    QCoro::Task<void> setText(const QString& key, const QString& value);
    QCoro::Task<void> setInt(const QString& key, qint64 value);
    QCoro::Task<void> setDouble(const QString& key, double value);
    QCoro::Task<void> setTextList(const QString& key, const QStringList& values);
    QCoro::Task<void> remove(const QString& key);

    // The backing file: <application data folder>/settings.json unless set before the first
    // open() (tests and tools point it elsewhere).
    static QString backingFile();
    static void setBackingFile(const QString& path);

    // Drops the process-wide instance after its pending writes have finished, so that the
    // next open() loads the file again. For tests.
    static void resetForTesting();

    // Number of times the backing file was written since the process started. For tests and
    // benchmarks.
    static int fileWriteCount();

    // Number of times the backing file was loaded since the process started. For tests.
    static int loadCount();

    ~SettingsStore();

private:
    SettingsStore();
    class Private;
    Private* d;
};

} // namespace zelvo
