/*
 * Asks for the expiry and the extraction code of a new share and sends the request. The two button
 * groups hold the choices themselves: their button ids are read back as an index into kExpiryDays
 * and as a ShareCodeChoice. confirm() validates, runs the request as a coroutine and accepts the
 * dialog only once a result was made. As the dialog may be destroyed during the request,
 * everything needed until its end is copied out first.
 */
#include "files/ui/ShareDialog.h"

#include "base/DisplayName.h"
#include "files/ActionFlow.h"
#include "files/FileService.h"
#include "widgets/Theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

constexpr int kMargin = 24;

// arg() replaces every %1, so the one colour serves the checked background, its border and the
// focus border.
QString choiceStyle() {
    return QStringLiteral("QPushButton { background: white; color: #424242; border: 1px solid #E0E0E0; "
                          "border-radius: 4px; padding: 6px 14px; }"
                          "QPushButton:checked { background: %1; color: white; border-color: %1; }"
                          "QPushButton:focus { border-color: %1; }")
        .arg(theme::kPrimary.name());
}

// The position of a title becomes its button's id, so the order of `titles` is part of the
// meaning: reordering them changes what the ids select. The group is exclusive by default, which
// keeps one button checked.
QHBoxLayout* choiceRow(QWidget* parent, QButtonGroup* group, const QStringList& titles) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles[i], parent);
        button->setCheckable(true);
        // Buttons in a QDialog are auto-default unless told otherwise; a focused choice would then
        // take Enter away from "确定".
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(choiceStyle());
        group->addButton(button, i);
        row->addWidget(button);
    }
    row->addStretch(1);
    return row;
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #616161;"));
    return label;
}

} // namespace

ShareDialog::ShareDialog(QString name, QStringList ids, std::shared_ptr<FileService> files,
                         ActionFeedback& feedback, QWidget* parent)
    : QDialog(parent), m_name(std::move(name)), m_ids(std::move(ids)), m_files(std::move(files)),
      m_feedback(feedback) {
    setWindowTitle(displayName(m_name));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, 20, kMargin, 16);
    layout->setSpacing(10);

    // The label gets its text in showEvent(), when the width is known. The accessible name holds
    // the display name unshortened, and plain text keeps markup in an entry's name from being
    // rendered.
    m_title = new QLabel(this);
    m_title->setFont(theme::font(16, true));
    m_title->setAccessibleName(displayName(m_name));
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);

    layout->addWidget(sectionLabel(QStringLiteral("有效期"), this));
    m_expiry = new QButtonGroup(this);
    layout->addLayout(choiceRow(
        this, m_expiry,
        {QStringLiteral("1天"), QStringLiteral("7天"), QStringLiteral("30天"), QStringLiteral("永久有效")}));

    layout->addWidget(sectionLabel(QStringLiteral("提取码"), this));
    // These titles must follow the values of ShareCodeChoice, since the enum is cast to and from
    // the button id.
    m_code = new QButtonGroup(this);
    layout->addLayout(choiceRow(
        this, m_code,
        {QStringLiteral("无提取码"), QStringLiteral("随机提取码"), QStringLiteral("自定义提取码")}));

    m_customRow = new QWidget(this);
    auto* custom = new QVBoxLayout(m_customRow);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(4);
    m_custom = new QLineEdit(m_customRow);
    m_custom->setPlaceholderText(QStringLiteral("请输入4-10位提取码"));
    m_custom->setAccessibleName(QStringLiteral("自定义提取码"));
    custom->addWidget(m_custom);
    m_error = new QLabel(QStringLiteral("长度需在4-10位"), m_customRow);
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
    m_error->hide();
    custom->addWidget(m_error);
    layout->addWidget(m_customRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(QStringLiteral("确定"), this);
    m_confirm->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The defaults are checked before the signals are connected, so updateCustomField() has to be
    // called by hand to hide the custom row.
    m_expiry->button(3)->setChecked(true);
    m_code->button(int(ShareCodeChoice::Random))->setChecked(true);
    updateCustomField();

    // A new choice toggles two buttons, the one left and the one taken; only the second needs
    // handling.
    connect(m_code, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            updateCustomField();
    });
    // The error follows every change; an empty field shows none until "确定" is pressed.
    connect(m_custom, &QLineEdit::textChanged, this,
            [this](const QString& text) { setErrorShown(!customCodeLooksValid(text)); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { confirm(); });
}

// The limit itself counts as narrow: 600 gives 540, 601 gives 520. Fractions are cut, so 555 gives
// 499.
int ShareDialog::widthFor(int windowWidth) {
    return windowWidth > 600 ? 520 : int(windowWidth * 0.9);
}

// The width has to be fixed first, because the room for the title is taken from it: 520 leaves 472
// between the margins. This happens at each showing; resizing the host window while the dialog is
// open changes nothing here.
void ShareDialog::showEvent(QShowEvent* event) {
    const QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (host)
        setFixedWidth(widthFor(host->width()));
    const int room = width() - 2 * kMargin;
    m_title->setText(m_title->fontMetrics().elidedText(displayName(m_name), Qt::ElideRight, qMax(room, 40)));
    QDialog::showEvent(event);
}

void ShareDialog::chooseExpiry(int index) {
    if (QAbstractButton* button = m_expiry->button(index))
        button->setChecked(true);
}

void ShareDialog::chooseCode(ShareCodeChoice choice) {
    if (QAbstractButton* button = m_code->button(int(choice)))
        button->setChecked(true);
}

// The id is -1 when no button is checked; confirm() clamps it before using it as an index.
int ShareDialog::expiryIndex() const {
    return m_expiry->checkedId();
}

ShareCodeChoice ShareDialog::codeChoice() const {
    return ShareCodeChoice(m_code->checkedId());
}

QAbstractButton* ShareDialog::expiryButton(int index) const {
    return m_expiry->button(index);
}

QAbstractButton* ShareDialog::codeButton(ShareCodeChoice choice) const {
    return m_code->button(int(choice));
}

void ShareDialog::updateCustomField() {
    const bool custom = codeChoice() == ShareCodeChoice::Custom;
    m_customRow->setVisible(custom);
    if (custom)
        m_custom->setFocus();
}

void ShareDialog::setErrorShown(bool shown) {
    m_error->setVisible(shown);
    m_custom->setStyleSheet(shown ? QStringLiteral("QLineEdit { border: 1px solid #D32F2F; }") : QString());
}

// Until m_busy is set there is no suspension point, so a second press cannot slip in between the
// test and the assignment. An invalid custom code returns before that and leaves the dialog ready
// for another try.
QCoro::Task<void> ShareDialog::confirm() {
    if (m_busy)
        co_return;
    int isPass = 0;
    QString code;
    switch (codeChoice()) {
    case ShareCodeChoice::None:
        break;
    case ShareCodeChoice::Random:
        isPass = 1;
        code = randomExtractionCode();
        break;
    case ShareCodeChoice::Custom:
        code = m_custom->text().trimmed();
        // An invalid code never reaches the service, an empty one included.
        if (!isValidCustomCode(code)) {
            setErrorShown(true);
            co_return;
        }
        isPass = 2;
        break;
    }
    // "7天" has index 1 and sends 7; "永久有效" has index 3 and sends 999.
    const int days = kExpiryDays[qBound(0, expiryIndex(), 3)];

    m_busy = true;
    QPointer<ShareDialog> self(this);
    // Copied to a local because m_feedback can't be reached through a dialog that is gone after
    // the wait. The feedback object itself must outlive the request.
    ActionFeedback* feedback = &m_feedback;
    // Lives in the coroutine's frame, so followUp may hold a reference to it while confirm() is
    // suspended. It stays empty if followUp does not run.
    std::optional<Result> made;
    ActionFlow flow;
    flow.texts = {QStringLiteral("加载中..."), QString(), QStringLiteral("创建失败: ")};
    flow.operation = [files = m_files, days, isPass, name = m_name, code, ids = m_ids] {
        return files->createShare(days, isPass, name, code, ids);
    };
    // The service's own msg is the success notice, then the dialog closes with its result.
    flow.followUp = [feedback, &made, code](const ApiResult& result) {
        feedback->showNotice(result.message);
        made = Result{FileService::shareAddressOf(result), code};
    };
    co_await runAction(*feedback, std::move(flow));
    // No member may be touched before this test, m_busy included.
    if (!self)
        co_return;
    m_busy = false;
    // Without a result the dialog stays open with its choices, and the cleared m_busy allows
    // another attempt.
    if (made) {
        m_result = made;
        accept();
    }
}

} // namespace zelvo

#include "moc_ShareDialog.cpp"
