#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;

namespace zelvo {

class AuthState;
class EyeButton;
class QrCodeView;

// The page shown while nobody is signed in: sign in with phone and password, register with an
// SMS code, or reset the password with an SMS code. Wider than 600 logical pixels it shows the
// QR panel beside the form; otherwise the form alone in a scrolling area.
class SignInPage : public QWidget {
    Q_OBJECT
public:
    enum class Mode { SignIn = 1, Register = 2, ResetPassword = 3 };

    struct Options {
        // Period of the SMS countdown; tests shorten it.
        std::chrono::milliseconds countdownTick{1000};
        // Content of the QR code; empty means the website address of the build.
        QString website;
    };

    static constexpr int kWideLayoutAbove = 600;
    static constexpr int kFormWidth = 300;
    static constexpr int kQrSide = 250;
    // Just above the layout threshold the row of QR panel and form is wider than the page; the
    // code then gives way, down to this, rather than anything being cut off.
    static constexpr int kQrMinSide = 160;
    static constexpr int kCountdownStart = 60;

    explicit SignInPage(std::shared_ptr<AuthState> auth, QWidget* parent = nullptr);
    SignInPage(std::shared_ptr<AuthState> auth, Options options, QWidget* parent = nullptr);
    ~SignInPage() override;

    Mode mode() const { return m_mode; }
    // Sets the mode and empties the fields, the agreement and the countdown.
    void switchMode(Mode mode);

    // The action button: sign in, register or reset, after the input rules.
    void submit();
    // The "点击获取" button.
    void requestCode();

    bool isWideLayout() const { return m_wide; }
    int countdown() const { return m_countdown; }
    QString versionText() const;

    // Parts of the page, for tests and screenshots.
    QLineEdit* phoneField() const { return m_phone; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* codeField() const { return m_code; }
    EyeButton* eyeButton() const { return m_eye; }
    QPushButton* codeButton() const { return m_codeButton; }
    QLabel* countdownLabel() const { return m_countdownLabel; }
    QPushButton* actionButton() const { return m_action; }
    QCheckBox* agreementBox() const { return m_agree; }
    QrCodeView* qrCode() const { return m_qr; }
    QWidget* form() const { return m_form; }

signals:
    // Raised after a successful sign-in; the owner replaces every page by the main frame.
    void signedIn();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QWidget* buildWideView();
    QWidget* buildNarrowView();
    void applyLayout(bool wide);
    void fitQrCode();
    void updateModeWidgets();
    void updateCodeButton();
    void onTick();
    void unfocus();
    void openAgreement(bool privacy);

    QCoro::Task<void> signInFlow();
    QCoro::Task<void> registerFlow();
    QCoro::Task<void> resetFlow();
    QCoro::Task<void> requestCodeFlow();

    std::shared_ptr<AuthState> m_auth;
    Options m_options;
    Mode m_mode = Mode::SignIn;
    int m_countdown = 0;
    QTimer m_countdownTimer;
    // Counts mode switches, so that an SMS answer arriving after a switch starts no countdown.
    int m_modeSwitches = 0;
    bool m_wide = false;

    QStackedLayout* m_views = nullptr;
    QWidget* m_wideView = nullptr;
    QWidget* m_formCard = nullptr;
    QScrollArea* m_narrowView = nullptr;
    QWidget* m_narrowContent = nullptr;
    QLabel* m_version = nullptr;
    QrCodeView* m_qr = nullptr;

    QWidget* m_form = nullptr;
    QLineEdit* m_phone = nullptr;
    QWidget* m_codeRow = nullptr;
    QLineEdit* m_code = nullptr;
    QStackedWidget* m_codeSlot = nullptr;
    QPushButton* m_codeButton = nullptr;
    QLabel* m_countdownLabel = nullptr;
    QLineEdit* m_password = nullptr;
    EyeButton* m_eye = nullptr;
    QPushButton* m_action = nullptr;
    QLabel* m_signInAgreement = nullptr;
    QWidget* m_registerAgreement = nullptr;
    QCheckBox* m_agree = nullptr;
    QWidget* m_signInLinks = nullptr;
    QWidget* m_backLinks = nullptr;
};

} // namespace zelvo
