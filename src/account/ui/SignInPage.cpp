/*
 * Builds the sign-in page and runs its account actions. One form holds the widgets of all modes,
 * and updateModeWidgets shows those that m_mode calls for; applyLayout moves that same form
 * between a wide view with a QR code and a narrow scrolling one. The action button and Enter go
 * through submit to the current mode's flow, the code button through requestCode. Each flow is a
 * coroutine that copies the fields, checks them, then shows a notice or awaits the service. The
 * page may be gone after an await, so the flows test a QPointer before touching members.
 */
#include "account/ui/SignInPage.h"

#include "account/AuthInputRules.h"
#include "account/AuthService.h"
#include "account/AuthState.h"
#include "account/ui/AgreementPage.h"
#include "account/ui/EyeButton.h"
#include "account/ui/QrCodeView.h"
#include "base/BuildConfig.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"
#include "net/ServiceConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvo {

namespace {

// The code field and the code button share the form's width of 300: 190 and 100 leave 10 for the
// gap between them. Widening either one shrinks that gap, which buildForm computes from these
// values.
constexpr int kFieldHeight = 44;
constexpr int kCodeFieldWidth = 190;
constexpr int kCodeButtonWidth = 100;
constexpr int kIconSide = 68;
constexpr int kWideMaxWidth = 1000;
constexpr int kWideMargin = 40;
constexpr int kWideSpacing = 40;
constexpr int kNarrowMargin = 24;

const QString kFieldStyle = QStringLiteral(
    "QLineEdit { border: 1px solid #E0E0E0; border-radius: 8px; padding: 0 12px; background: white; }"
    "QLineEdit:focus { border-color: #2196F3; }"
    // The password's mask is a bullet for each character.
    "QLineEdit { lineedit-password-character: 8226; }");
const QString kPrimaryButtonStyle =
    QStringLiteral("QPushButton { background: #2196F3; color: white; border: none; border-radius: 8px; }"
                   "QPushButton:hover { background: #1E88E5; }"
                   "QPushButton:pressed { background: #1976D2; }");
const QString kCodeButtonStyle = QStringLiteral(
    "QPushButton { background: white; color: #2196F3; border: 1px solid #2196F3; border-radius: 8px; }"
    "QPushButton:hover { background: #E3F2FD; }");
const QString kLinkStyle =
    QStringLiteral("QPushButton { color: #2196F3; background: transparent; border: none; padding: 0; }"
                   "QPushButton:hover { text-decoration: underline; }");

// The fields have no label of their own, so the hint serves both as placeholder and as the name
// given to assistive tools.
QLineEdit* makeField(const QString& hint, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(hint);
    field->setAccessibleName(hint);
    field->setFixedHeight(kFieldHeight);
    field->setFont(theme::font(14));
    field->setStyleSheet(kFieldStyle);
    return field;
}

// A link takes no focus, so Tab passes over it and a click leaves the focus where it was.
QPushButton* makeLink(const QString& text, const QString& name, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setObjectName(name);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFocusPolicy(Qt::NoFocus);
    link->setFont(theme::font(13));
    link->setStyleSheet(kLinkStyle);
    return link;
}

QLabel* makeText(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(pixelSize));
    label->setStyleSheet(QStringLiteral("color: #757575;"));
    return label;
}

// The application icon, at its asset path in the resources.
QPixmap appIcon() {
    return QPixmap(QStringLiteral(":/assets/images/app_icon.png"));
}

} // namespace

SignInPage::SignInPage(std::shared_ptr<AuthState> auth, QWidget* parent)
    : SignInPage(std::move(auth), Options{}, parent) {}

// The order matters: the form must exist before applyLayout can place it, and both views must
// exist before one can be made current. updateModeWidgets comes last and brings the form to the
// state of the initial mode.
SignInPage::SignInPage(std::shared_ptr<AuthState> auth, Options options, QWidget* parent)
    : QWidget(parent), m_auth(std::move(auth)), m_options(std::move(options)) {
    setObjectName(QStringLiteral("signInPage"));
    if (m_options.website.isEmpty())
        m_options.website = ServiceConfig::website();
    setAutoFillBackground(true);

    m_countdownTimer.setInterval(m_options.countdownTick);
    connect(&m_countdownTimer, &QTimer::timeout, this, &SignInPage::onTick);

    buildForm();
    m_views = new QStackedLayout(this);
    m_views->setContentsMargins(0, 0, 0, 0);
    m_views->addWidget(buildWideView());
    m_views->addWidget(buildNarrowView());
    m_wide = true; // so that the first choice below moves the form into place
    applyLayout(false);
    applyLayout(width() > kWideLayoutAbove);
    updateModeWidgets();
}

SignInPage::~SignInPage() = default;

QString SignInPage::versionText() const {
    return QStringLiteral("版本：v") + QString::fromLatin1(build::kVersion);
}

// Creates the widgets for all modes in one column, top to bottom in the order they are added.
// Nothing is hidden here; updateModeWidgets does that, and a hidden row takes no room in the
// column. The form starts as a child of the page and gets its real place from applyLayout.
void SignInPage::buildForm() {
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("signInForm"));
    m_form->setFixedWidth(kFormWidth);
    auto* layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* icon = new QLabel(m_form);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(kIconSide, kIconSide);
    icon->setScaledContents(true);
    icon->setPixmap(appIcon());
    icon->setAccessibleName(QStringLiteral("Zelvo云盘"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("Zelvo云盘"), m_form);
    title->setObjectName(QStringLiteral("appTitle"));
    title->setFont(theme::font(26, true));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    // Phone: digits only, at most 11.
    m_phone = makeField(QStringLiteral("请输入手机号"), m_form);
    m_phone->setObjectName(QStringLiteral("phoneField"));
    m_phone->setMaxLength(11);
    // The pattern also accepts an empty or partial number. QLineEdit emits returnPressed only for
    // acceptable input, so a stricter pattern would make Enter do nothing on a short number, and
    // the notice from the input check would not appear.
    m_phone->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,11}")), m_phone));
    m_phone->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(m_phone);

    // Code row: the code field and, beside it, the code button or the countdown.
    m_codeRow = new QWidget(m_form);
    auto* codeLayout = new QHBoxLayout(m_codeRow);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(kFormWidth - kCodeFieldWidth - kCodeButtonWidth);
    m_code = makeField(QStringLiteral("请输入验证码"), m_codeRow);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setFixedWidth(kCodeFieldWidth);
    m_code->setMaxLength(6);
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code));
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    codeLayout->addWidget(m_code);
    // The button and the countdown are pages of one fixed-size stack, so swapping them does not
    // shift the code field.
    m_codeSlot = new QStackedWidget(m_codeRow);
    m_codeSlot->setFixedSize(kCodeButtonWidth, kFieldHeight);
    m_codeButton = new QPushButton(QStringLiteral("点击获取"), m_codeSlot);
    m_codeButton->setObjectName(QStringLiteral("codeButton"));
    m_codeButton->setCursor(Qt::PointingHandCursor);
    m_codeButton->setFont(theme::font(14));
    m_codeButton->setStyleSheet(kCodeButtonStyle);
    m_countdownLabel = new QLabel(m_codeSlot);
    m_countdownLabel->setObjectName(QStringLiteral("countdownLabel"));
    m_countdownLabel->setAlignment(Qt::AlignCenter);
    m_countdownLabel->setFont(theme::font(14));
    m_countdownLabel->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    m_codeSlot->addWidget(m_codeButton);
    m_codeSlot->addWidget(m_countdownLabel);
    codeLayout->addWidget(m_codeSlot);
    layout->addWidget(m_codeRow);
    connect(m_codeButton, &QPushButton::clicked, this, &SignInPage::requestCode);

    // Password: any characters, no limit while typing; the eye shows or hides it.
    m_password = makeField(QStringLiteral("请输入6~15位密码"), m_form);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(32767);
    // The eye lies on top of the field, so the text gets a right margin that keeps a long password
    // from running under it.
    m_password->setTextMargins(0, 0, 28, 0);
    // The eye is a child of the field and in no layout; eventFilter places it whenever the field
    // is resized, which is why the filter is installed on the field.
    m_eye = new EyeButton(m_password);
    m_eye->setObjectName(QStringLiteral("eyeButton"));
    m_password->installEventFilter(this);
    connect(m_eye, &EyeButton::toggled, this,
            [this](bool shown) { m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    layout->addWidget(m_password);

    m_action = new QPushButton(m_form);
    m_action->setObjectName(QStringLiteral("actionButton"));
    m_action->setFixedSize(kFormWidth, kFieldHeight);
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setFont(theme::font(16, true));
    m_action->setStyleSheet(kPrimaryButtonStyle);
    layout->addWidget(m_action);
    connect(m_action, &QPushButton::clicked, this, &SignInPage::submit);

    // Enter in any field submits the form.
    for (QLineEdit* field : {m_phone, m_code, m_password})
        connect(field, &QLineEdit::returnPressed, this, &SignInPage::submit);

    // Agreement line: plain text when signing in, the box and the links when registering.
    m_signInAgreement = makeText(QStringLiteral("登录表示同意《服务协议》和《隐私政策》"), 12, m_form);
    m_signInAgreement->setObjectName(QStringLiteral("signInAgreement"));
    m_signInAgreement->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_signInAgreement);

    m_registerAgreement = new QWidget(m_form);
    m_registerAgreement->setObjectName(QStringLiteral("registerAgreement"));
    auto* agreeLayout = new QHBoxLayout(m_registerAgreement);
    agreeLayout->setContentsMargins(0, 0, 0, 0);
    agreeLayout->setSpacing(0);
    agreeLayout->addStretch();
    m_agree = new QCheckBox(m_registerAgreement);
    m_agree->setObjectName(QStringLiteral("agreementBox"));
    m_agree->setAccessibleName(QStringLiteral("阅读并同意服务协议和隐私政策"));
    m_agree->setCursor(Qt::PointingHandCursor);
    agreeLayout->addWidget(m_agree);
    agreeLayout->addSpacing(4);
    agreeLayout->addWidget(makeText(QStringLiteral("阅读并同意 "), 12, m_registerAgreement));
    auto* serviceLink =
        makeLink(QStringLiteral("《服务协议》"), QStringLiteral("serviceAgreementLink"), m_registerAgreement);
    // makeLink sets size 13; the links are brought down to 12 to match the words around them in
    // this line.
    serviceLink->setFont(theme::font(12));
    agreeLayout->addWidget(serviceLink);
    agreeLayout->addWidget(makeText(QStringLiteral("和"), 12, m_registerAgreement));
    auto* privacyLink =
        makeLink(QStringLiteral("《隐私政策》"), QStringLiteral("privacyPolicyLink"), m_registerAgreement);
    privacyLink->setFont(theme::font(12));
    agreeLayout->addWidget(privacyLink);
    agreeLayout->addStretch();
    layout->addWidget(m_registerAgreement);
    connect(serviceLink, &QPushButton::clicked, this, [this] { openAgreement(false); });
    connect(privacyLink, &QPushButton::clicked, this, [this] { openAgreement(true); });

    // Mode links.
    m_signInLinks = new QWidget(m_form);
    auto* signInLinks = new QHBoxLayout(m_signInLinks);
    signInLinks->setContentsMargins(0, 0, 0, 0);
    auto* toRegister = makeLink(QStringLiteral("注册账号"), QStringLiteral("registerLink"), m_signInLinks);
    auto* toReset = makeLink(QStringLiteral("忘记密码"), QStringLiteral("forgotPasswordLink"), m_signInLinks);
    signInLinks->addWidget(toRegister);
    signInLinks->addStretch();
    signInLinks->addWidget(toReset);
    layout->addWidget(m_signInLinks);
    connect(toRegister, &QPushButton::clicked, this, [this] { switchMode(Mode::Register); });
    connect(toReset, &QPushButton::clicked, this, [this] { switchMode(Mode::ResetPassword); });

    m_backLinks = new QWidget(m_form);
    auto* backLinks = new QHBoxLayout(m_backLinks);
    backLinks->setContentsMargins(0, 0, 0, 0);
    auto* toSignIn = makeLink(QStringLiteral("账号登录"), QStringLiteral("signInLink"), m_backLinks);
    backLinks->addStretch();
    backLinks->addWidget(toSignIn);
    backLinks->addStretch();
    layout->addWidget(m_backLinks);
    connect(toSignIn, &QPushButton::clicked, this, [this] { switchMode(Mode::SignIn); });
}

// Builds the view with the QR panel and an empty card for the form. The card's layout stays empty
// until applyLayout puts the form into it.
QWidget* SignInPage::buildWideView() {
    m_wideView = new QWidget(this);
    m_wideView->setObjectName(QStringLiteral("wideView"));
    // No minimum width on the page, which would keep the narrow layout from ever being reached:
    // just above the threshold the QR code gives way instead (fitQrCode).
    m_wideView->setMinimumSize(1, 1);
    // The QR code's size depends on this view's own width, which can change apart from the page's
    // resizeEvent, for instance when the view becomes the current one. Its resizes are therefore
    // watched as well.
    m_wideView->installEventFilter(this);
    auto* outer = new QVBoxLayout(m_wideView);
    outer->setContentsMargins(kWideMargin, kWideMargin, kWideMargin, kWideMargin);
    outer->addStretch();

    auto* row = new QWidget(m_wideView);
    row->setObjectName(QStringLiteral("wideRow"));
    // The row is capped at 1000 less both margins, which is 920.
    row->setMaximumWidth(kWideMaxWidth - 2 * kWideMargin);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kWideSpacing);

    auto* qrPanel = new QWidget(row);
    qrPanel->setObjectName(QStringLiteral("qrPanel"));
    auto* qrLayout = new QVBoxLayout(qrPanel);
    qrLayout->setContentsMargins(0, 0, 0, 0);
    qrLayout->setSpacing(20);
    qrLayout->addStretch();
    auto* qrTitle = new QLabel(QStringLiteral("APP扫码登录"), qrPanel);
    qrTitle->setObjectName(QStringLiteral("qrTitle"));
    qrTitle->setFont(theme::font(18, true));
    qrTitle->setAlignment(Qt::AlignCenter);
    qrLayout->addWidget(qrTitle);
    m_qr = new QrCodeView(m_options.website, kQrSide, qrPanel);
    m_qr->setObjectName(QStringLiteral("qrCode"));
    qrLayout->addWidget(m_qr, 0, Qt::AlignHCenter);
    qrLayout->addStretch();

    m_formCard = new QWidget(row);
    m_formCard->setObjectName(QStringLiteral("formCard"));
    auto* cardLayout = new QVBoxLayout(m_formCard);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setAlignment(Qt::AlignCenter);

    rowLayout->addWidget(qrPanel, 1);
    rowLayout->addWidget(m_formCard, 1);
    outer->addWidget(row, 0, Qt::AlignHCenter);
    outer->addStretch();

    // The version sits in the page's top-left corner, outside the centred row.
    m_version = new QLabel(versionText(), m_wideView);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setFont(theme::font(12));
    m_version->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    // No layout manages this label, so it has to be sized to its text and positioned by hand. As a
    // child of the wide view it disappears in the narrow layout.
    m_version->adjustSize();
    m_version->move(16, 12);
    return m_wideView;
}

// Builds the scrolling view. The content widget is resized with the viewport, so the form is
// centred while there is height to spare and scrolls vertically once there is not.
QWidget* SignInPage::buildNarrowView() {
    m_narrowView = new QScrollArea(this);
    m_narrowView->setObjectName(QStringLiteral("narrowView"));
    m_narrowView->setMinimumSize(1, 1);
    m_narrowView->setWidgetResizable(true);
    m_narrowView->setFrameShape(QFrame::NoFrame);
    m_narrowView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_narrowView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_narrowContent = new QWidget;
    m_narrowContent->setObjectName(QStringLiteral("narrowContent"));
    auto* layout = new QVBoxLayout(m_narrowContent);
    layout->setContentsMargins(kNarrowMargin, kNarrowMargin, kNarrowMargin, kNarrowMargin);
    layout->setAlignment(Qt::AlignCenter);
    // The layout has to be installed before this call, or the scroll area would not show the
    // content. The call also hands ownership of the content widget to the scroll area.
    m_narrowView->setWidget(m_narrowContent);
    return m_narrowView;
}

// Moves the one form into the chosen view and makes that view current. Adding it to the host's
// layout takes it out of the old one, so typed text, mode and countdown survive the change. When
// the layout is already right it returns early, so ordinary resizing does not reparent the form.
void SignInPage::applyLayout(bool wide) {
    if (wide == m_wide)
        return;
    m_wide = wide;
    QWidget* host = wide ? m_formCard : m_narrowContent;
    host->layout()->addWidget(m_form);
    // Qt hides a widget when its parent changes. Showing the form again does not reveal the rows
    // that updateModeWidgets has hidden.
    m_form->show();
    m_views->setCurrentWidget(wide ? static_cast<QWidget*>(m_wideView) : m_narrowView);
}

// The comparison is strict: at a width of 600 the page is narrow, at 601 it is wide.
void SignInPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout(width() > kWideLayoutAbove);
    fitQrCode();
}

void SignInPage::fitQrCode() {
    // The form keeps its width; the QR panel takes what the margins, the gap and the form leave
    // of the width the wide view itself was given.
    const int room = m_wideView->width() - 2 * kWideMargin - kWideSpacing - kFormWidth;
    // The room is the view's width less 420 (80 for margins, 40 for the gap, 300 for the form). A
    // view 601 wide gives 181, and from 670 on the code has its full 250. setSide ignores an
    // unchanged value, so calling this from both resize paths is harmless.
    m_qr->setSide(std::clamp(room, kQrMinSide, kQrSide));
}

bool SignInPage::eventFilter(QObject* watched, QEvent* event) {
    // Keeps the eye at the end of the password field.
    if (watched == m_wideView && event->type() == QEvent::Resize)
        fitQrCode();
    if (watched == m_password && event->type() == QEvent::Resize) {
        // The eye sits 8 from the right edge and is centred vertically: in a field of 300 by 44,
        // an eye of 28 by 28 goes to 264, 8.
        m_eye->move(m_password->width() - m_eye->width() - 8, (m_password->height() - m_eye->height()) / 2);
    }
    // The events are only observed; the base call lets them go on to the watched widget.
    return QWidget::eventFilter(watched, event);
}

void SignInPage::switchMode(Mode mode) {
    m_mode = mode;
    // A count catches what comparing modes would miss: going from Register to SignIn and back
    // during a request ends in the same mode, yet the fields were emptied in between.
    ++m_modeSwitches;
    m_phone->clear();
    m_password->clear();
    m_code->clear();
    m_agree->setChecked(false);
    m_countdownTimer.stop();
    // Must be zero before updateModeWidgets, which ends in updateCodeButton and would otherwise
    // leave the old countdown showing in place of the button.
    m_countdown = 0;
    updateModeWidgets();
}

// Signing in shows the plain agreement text and the two mode links. The other modes show the code
// row and the link back, and only registering adds the agreement box. It changes visibility and
// captions only; emptying the fields is left to switchMode.
void SignInPage::updateModeWidgets() {
    const bool signIn = m_mode == Mode::SignIn;
    m_codeRow->setVisible(!signIn);
    m_signInAgreement->setVisible(signIn);
    m_registerAgreement->setVisible(m_mode == Mode::Register);
    m_signInLinks->setVisible(signIn);
    m_backLinks->setVisible(!signIn);
    switch (m_mode) {
    case Mode::SignIn:
        m_action->setText(QStringLiteral("登录"));
        break;
    case Mode::Register:
        m_action->setText(QStringLiteral("注册"));
        break;
    case Mode::ResetPassword:
        m_action->setText(QStringLiteral("重置"));
        break;
    }
    updateCodeButton();
}

void SignInPage::updateCodeButton() {
    if (m_countdown >= 1) {
        m_countdownLabel->setText(QString::number(m_countdown) + QStringLiteral("s"));
        m_codeSlot->setCurrentWidget(m_countdownLabel);
    } else {
        m_codeSlot->setCurrentWidget(m_codeButton);
    }
}

// Counts down one step per tick. The tick that takes 1 to 0 brings the button back, and the timer
// itself stops on the next tick. If a new countdown begins before that, start() simply restarts
// the interval.
void SignInPage::onTick() {
    if (m_countdown < 1) {
        m_countdownTimer.stop();
    } else {
        --m_countdown;
    }
    updateCodeButton();
}

// Takes the focus away only if it is inside this page, so a widget elsewhere in the application
// keeps it.
void SignInPage::unfocus() {
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused))
        focused->clearFocus();
}

void SignInPage::openAgreement(bool privacy) {
    AgreementPage::open(this,
                        privacy ? AgreementPage::Kind::PrivacyPolicy : AgreementPage::Kind::ServiceAgreement);
}

// The returned tasks are dropped on purpose-neutral terms: each flow runs at once up to its first
// suspension and then continues on its own, so submit returns before the result is known.
void SignInPage::submit() {
    switch (m_mode) {
    case Mode::SignIn:
        signInFlow();
        break;
    case Mode::Register:
        registerFlow();
        break;
    case Mode::ResetPassword:
        resetFlow();
        break;
    }
}

// This is public, so it checks for itself what the widgets normally prevent: signing in uses no
// code, and no new one is requested while the countdown is running.
void SignInPage::requestCode() {
    if (m_mode == Mode::SignIn || m_countdown >= 1)
        return;
    requestCodeFlow();
}

QCoro::Task<void> SignInPage::signInFlow() {
    unfocus();
    // The values are copied before the await, so the request does not depend on the fields
    // afterwards. Signing in has no code and no agreement box, hence the empty code and false.
    const AuthInput input{m_phone->text(), m_password->text(), {}, false};
    if (const auto notice = checkAuthInput(AuthForm::SignIn, input)) {
        OverlayLayer::showNotice(*notice);
        co_return;
    }
    QPointer<SignInPage> self(this);
    // The local copy keeps the AuthState alive through the await even if the page, which holds
    // another reference, is destroyed meanwhile.
    const auto auth = m_auth;
    OverlayLayer::showLoading(QStringLiteral("登录中..."));
    bool signedIn = false;
    try {
        signedIn = co_await auth->signIn(input.phone, input.password);
    } catch (const std::exception& error) {
        // An exception is logged and counts as a failed sign-in. Catching it here also ensures
        // that the loading overlay below is dismissed.
        qWarning().noquote() << "登录失败: " + QString::fromUtf8(error.what());
    }
    // This comes before the check of self, because the overlay does not belong to the page and
    // must close even if the page is gone.
    OverlayLayer::dismissLoading();
    if (!self || !signedIn)
        co_return;
    emit self->signedIn();
}

// On success the page returns to sign-in mode, which empties the form, so the user then signs in
// with the new account. On a false result the fields keep what was typed, ready for another
// attempt.
QCoro::Task<void> SignInPage::registerFlow() {
    unfocus();
    const AuthInput input{m_phone->text(), m_password->text(), m_code->text(), m_agree->isChecked()};
    if (const auto notice = checkAuthInput(AuthForm::Register, input)) {
        OverlayLayer::showNotice(*notice);
        co_return;
    }
    QPointer<SignInPage> self(this);
    const auto auth = m_auth;
    const bool registered = co_await auth->registerAccount(input.phone, input.code, input.password);
    if (self && registered)
        self->switchMode(Mode::SignIn);
}

QCoro::Task<void> SignInPage::resetFlow() {
    unfocus();
    // The reset checks the phone and the password; the code's length is the service's to judge.
    const AuthInput input{m_phone->text(), m_password->text(), m_code->text(), false};
    if (const auto notice = checkAuthInput(AuthForm::ResetPassword, input)) {
        OverlayLayer::showNotice(*notice);
        co_return;
    }
    QPointer<SignInPage> self(this);
    const auto auth = m_auth;
    const bool reset = co_await auth->resetPassword(input.phone, input.code, input.password);
    // The page is touched only if it still exists; a failed reset leaves mode and fields alone.
    if (self && reset)
        self->switchMode(Mode::SignIn);
}

QCoro::Task<void> SignInPage::requestCodeFlow() {
    unfocus();
    // Read before the await, since the mode may change during it. requestCode has already ruled
    // out SignIn, so whatever is not Register is a password reset.
    const SmsAction action = m_mode == Mode::Register ? SmsAction::Register : SmsAction::ResetPassword;
    const QString phone = m_phone->text();
    if (const auto notice = checkAuthInput(AuthForm::SendSms, AuthInput{phone, {}, {}, false})) {
        OverlayLayer::showNotice(*notice);
        co_return;
    }
    QPointer<SignInPage> self(this);
    const int switches = m_modeSwitches;
    const auto service = m_auth->authServicePtr();
    const ApiResult result = co_await service->sendSms(action, phone);
    // The service's message is shown for success and failure alike, and before the checks below,
    // so it appears even if the page has closed or changed mode.
    OverlayLayer::showNotice(result.message);
    // A mode switch while the code was on its way has reset the countdown; it stays reset.
    if (!self || !result.ok() || self->m_modeSwitches != switches)
        co_return;
    // The label reads "60s" at once, and the first tick turns it into "59s". The count must be set
    // before updateCodeButton, which chooses between label and button by it.
    self->m_countdown = kCountdownStart;
    self->m_countdownTimer.start();
    self->updateCodeButton();
}

} // namespace zelvo

#include "moc_SignInPage.cpp"
