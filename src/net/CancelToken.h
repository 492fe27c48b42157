#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace zelvo {

// Cancels the requests that carry it. One token may be shared by many requests (an upload run
// hands the same token to all of its chunk requests); cancelling it aborts those in flight and
// makes later ones fail before they are sent. Used on the UI thread only.
class CancelToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    // Cancelling twice keeps the first reason.
    void cancel(const QString& reason = QStringLiteral("cancelled"));
    bool isCancelled() const { return m_cancelled; }
    QString reason() const { return m_reason; }

signals:
    void cancelled(const QString& reason);

private:
    bool m_cancelled = false;
    QString m_reason;
};

} // namespace zelvo
