#pragma once

#include "account/UserInfo.h"

#include <QWidget>

class QProgressBar;
class QVBoxLayout;

namespace zelvo {

// The account summary at the foot of the main frame's page column: the VIP and SVIP end dates,
// the quota block of the membership (SVIP before VIP), and the client's version.
class AccountSummary : public QWidget {
    Q_OBJECT
public:
    explicit AccountSummary(QWidget* parent = nullptr);

    void setUser(const UserInfo& user);

    // "0 B" below 1; otherwise value / 1024^i with two decimals and B, KB, MB, GB or TB
    // (i the largest power of 1024 not above the value, at most 4).
    static QString byteSizeText(qint64 value);
    // An ISO 8601 date or date-time written as yyyy-MM-dd (the date as written, no time-zone
    // shift); a text that is no such date is shown as it was sent.
    static QString dateText(const QString& isoText);
    // usedStore / store, or 0 when store is below 1.
    static double fillRatio(const UserInfo& user);
    // "版本：v" and the client's version.
    static QString versionText();

    // The texts shown, top to bottom, and the progress bars, for tests and for reading aloud.
    QStringList texts() const;
    QList<QProgressBar*> bars() const;

private:
    void clear();
    void addLine(const QString& text, const QString& objectName, bool strong = false);
    void addQuota(const QString& title, const QString& amount, double ratio, const QString& objectName);

    QVBoxLayout* m_layout;
    QList<QWidget*> m_rows;
};

} // namespace zelvo
