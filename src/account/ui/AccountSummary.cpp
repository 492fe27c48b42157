/*
 * Builds the account summary as a column of rows that is thrown away and rebuilt by each setUser.
 * The static helpers turn raw profile values into display text and a fill ratio; addLine and
 * addQuota make widgets of them, put these in the layout and record them in m_rows. That list is
 * the shared state: clear deletes what it holds, and texts and bars walk it from top to bottom. A
 * row added to the layout must therefore be recorded there too.
 */
#include "account/ui/AccountSummary.h"

#include "base/BuildConfig.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {

// The bar takes whole numbers, so the ratio is scaled up: 0.4567 becomes 457 of 1000.
constexpr int kBarRange = 1000;
const QColor kSummaryText{0x5F, 0x67, 0x73};

} // namespace

// The widget starts empty; even the version line appears only once setUser has run.
AccountSummary::AccountSummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accountSummary"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 8, 16, 16);
    m_layout->setSpacing(4);
}

QString AccountSummary::byteSizeText(qint64 value) {
    if (value < 1)
        return QStringLiteral("0 B");
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    // The power is found with integers: log(1024^k) / log(1024) can land just below k in floating
    // point and show 1 MB as "1024.00 KB".
    int i = 0;
    double divisor = 1;
    // For 1536 the first test holds (1536 >= 1024) and the second fails (1536 < 1048576), which
    // gives "1.50 KB". The limit of 4 keeps i inside kUnits, so 1024 TB reads "1024.00 TB".
    while (i < 4 && double(value) >= divisor * 1024) {
        divisor *= 1024;
        ++i;
    }
    return QString::number(double(value) / divisor, 'f', 2) + QLatin1Char(' ') + QLatin1String(kUnits[i]);
}

QString AccountSummary::dateText(const QString& isoText) {
    const QString text = isoText.trimmed();
    // RFC 3339 lets a space stand for the "T" between date and time, and services often send it.
    QString iso = text;
    // A yyyy-MM-dd date takes positions 0 to 9, which puts the separator at position 10. The size
    // check keeps at(10) in range for shorter texts.
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    QDateTime when = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(iso, Qt::ISODate);
    if (when.isValid())
        return when.date().toString(QStringLiteral("yyyy-MM-dd"));
    // What does not parse as a date-time gets one more try as a plain date.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid())
        return day.toString(QStringLiteral("yyyy-MM-dd"));
    // Returns text rather than iso, so an unreadable value is shown without the inserted "T".
    return text;
}

double AccountSummary::fillRatio(const UserInfo& user) {
    if (user.store < 1)
        return 0.0;
    // Can exceed 1: 3 GB used of 2 GB gives 1.5. Limiting it is left to addQuota.
    return double(user.usedStore) / double(user.store);
}

QString AccountSummary::versionText() {
    return QStringLiteral("版本：v") + QString::fromLatin1(build::kVersion);
}

void AccountSummary::clear() {
    // Deleting a widget also takes it out of its parent and the layout, so no separate removal is
    // needed. A block takes its labels and bar with it.
    for (QWidget* row : std::as_const(m_rows))
        delete row;
    // The pointers dangle after the loop; a later clear would delete them a second time.
    m_rows.clear();
}

void AccountSummary::addLine(const QString& text, const QString& objectName, bool strong) {
    auto* label = new QLabel(text, this);
    label->setObjectName(objectName);
    label->setFont(theme::font(12, strong));
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(strong ? QStringLiteral("#E0902A") : kSummaryText.name()));
    m_layout->addWidget(label);
    m_rows.append(label);
}

void AccountSummary::addQuota(const QString& title, const QString& amount, double ratio,
                              const QString& objectName) {
    // Title, bar and amount share one parent widget, so the whole block counts as a single row in
    // m_rows.
    auto* block = new QWidget(this);
    block->setObjectName(objectName);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(3);
    auto* titleLabel = new QLabel(title, block);
    titleLabel->setFont(theme::font(12));
    titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kSummaryText.name()));
    auto* bar = new QProgressBar(block);
    bar->setRange(0, kBarRange);
    // More used than granted still reads as a full bar, not as an overflow.
    bar->setValue(int(std::lround(std::clamp(ratio, 0.0, 1.0) * kBarRange)));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    // The bar shows no text, so the accessible name tells a screen reader which quota it stands
    // for.
    bar->setAccessibleName(title);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: #E8ECF1; border: none; border-radius: 2px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 2px; }")
            .arg(theme::kPrimary.name()));
    auto* amountLabel = new QLabel(amount, block);
    amountLabel->setFont(theme::font(11));
    amountLabel->setStyleSheet(QStringLiteral("color: #8A929D;"));
    layout->addWidget(titleLabel);
    layout->addWidget(bar);
    layout->addWidget(amountLabel);
    m_layout->addWidget(block);
    m_rows.append(block);
}

void AccountSummary::setUser(const UserInfo& user) {
    clear();
    // Membership is judged by a non-empty end date alone; the date is not compared with today.
    const bool vip = !user.vipEndTime.isEmpty();
    const bool svip = !user.svipEndTime.isEmpty();
    if (vip)
        addLine(QStringLiteral("VIP：") + dateText(user.vipEndTime), QStringLiteral("vipLine"), true);
    if (svip)
        addLine(QStringLiteral("SVIP：") + dateText(user.svipEndTime), QStringLiteral("svipLine"), true);

    // Both bars of a block show the large-file space's ratio: the unlimited class has no total.
    const double ratio = fillRatio(user);
    const QString large = byteSizeText(user.usedStore) + QStringLiteral(" / ") + byteSizeText(user.store);
    // With both dates set, both lines appear above but only the SVIP blocks here; with neither,
    // there is no quota at all. The branches reuse the same object names, which stay unique
    // because just one branch runs.
    if (svip) {
        addQuota(QStringLiteral("600MB不限空间："), byteSizeText(user.susedStore) + QStringLiteral(" / ∞"),
                 ratio, QStringLiteral("unlimitedQuota"));
        addQuota(QStringLiteral("大文件空间："), large, ratio, QStringLiteral("largeFileQuota"));
    } else if (vip) {
        addQuota(QStringLiteral("300MB不限空间："), byteSizeText(user.vusedStore) + QStringLiteral(" / ∞"),
                 ratio, QStringLiteral("unlimitedQuota"));
        addQuota(QStringLiteral("大文件空间："), large, ratio, QStringLiteral("largeFileQuota"));
    }

    // The version line is a row like the others: clear has removed it, so it is made anew and
    // added last to stay at the bottom.
    auto* version = new QWidget(this);
    version->setObjectName(QStringLiteral("versionLine"));
    auto* row = new QHBoxLayout(version);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(4);
    auto* symbol = new QLabel(version);
    symbol->setPixmap(
        icons::pixmap(QStringLiteral("info"), 14, QColor(0x8A, 0x92, 0x9D), devicePixelRatioF()));
    symbol->setAccessibleName(QStringLiteral("信息"));
    auto* text = new QLabel(versionText(), version);
    text->setFont(theme::font(12));
    text->setStyleSheet(QStringLiteral("color: #8A929D;"));
    row->addWidget(symbol);
    row->addWidget(text);
    row->addStretch();
    m_layout->addWidget(version);
    m_rows.append(version);
}

QStringList AccountSummary::texts() const {
    QStringList result;
    for (QWidget* row : m_rows) {
        // The VIP and SVIP lines are labels themselves; quota blocks and the version line are
        // containers whose labels are gathered below.
        if (auto* label = qobject_cast<QLabel*>(row)) {
            result << label->text();
            continue;
        }
        // The version line's icon is a QLabel too, but holds only a pixmap; its empty text is
        // skipped.
        for (auto* label : row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (!label->text().isEmpty())
                result << label->text();
    }
    return result;
}

QList<QProgressBar*> AccountSummary::bars() const {
    QList<QProgressBar*> result;
    for (QWidget* row : m_rows)
        result += row->findChildren<QProgressBar*>();
    return result;
}

} // namespace zelvo

#include "moc_AccountSummary.cpp"
