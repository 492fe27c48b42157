#pragma once

#include <QWidget>

class QTextBrowser;
class QPropertyAnimation;

namespace zelvo {

// One of the two agreement pages: a "返回" button and the title on top, below it a scrollable
// body that fades in over 500 ms: the centred title, the introduction, then the numbered
// sections with bold headings above justified paragraphs. The texts ship with the build.
class AgreementPage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { PrivacyPolicy, ServiceAgreement };

    static constexpr int kFadeInMs = 500;

    explicit AgreementPage(Kind kind, QWidget* parent = nullptr);

    // Opens the page over the whole window of `from`, as a navigation step; "返回" closes it
    // and returns to what was below. Returns the shown page.
    static AgreementPage* open(QWidget* from, Kind kind);

    // "隐私政策" or "服务协议".
    static QString title(Kind kind);

    struct Section {
        QString heading;
        QString body;
    };
    struct Content {
        QString introduction;
        QList<Section> sections;
    };
    // The text shipped for the kind, split into the introduction and its sections.
    static Content content(Kind kind);
    // A text whose lines such as "3. 信息共享" start sections; what comes before is the introduction.
    static Content parse(const QString& text);

    Kind kind() const { return m_kind; }
    QTextBrowser* body() const { return m_body; }
    QPropertyAnimation* fadeIn() const { return m_fade; }

signals:
    void backRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape and the Back key go back, as "返回" does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Kind m_kind;
    QTextBrowser* m_body;
    QPropertyAnimation* m_fade = nullptr;
};

} // namespace zelvo
