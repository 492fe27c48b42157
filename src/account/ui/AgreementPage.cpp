/*
 * Shows one of two bundled agreement texts as a formatted, scrollable page. The kind picks a
 * resource, content reads it, parse splits it into an introduction and numbered sections, and the
 * constructor writes these through one QTextCursor into a text browser. It then starts the fade-in
 * and installs the page as event filter on the viewport, to keep the text column centred. open
 * lays such a page over a whole window, follows that window's size and deletes the page once
 * backRequested is emitted.
 */
#include "account/ui/AgreementPage.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFrame>
#include <QVBoxLayout>

namespace zelvo {

namespace {

constexpr int kBodyPixels = 16; // headings are 1.5 times this: a whole pixel size
constexpr int kTextColumn = 760;
constexpr qreal kLineHeightPercent = 160;

QString resourceFor(AgreementPage::Kind kind) {
    return kind == AgreementPage::Kind::PrivacyPolicy
               ? QStringLiteral(":/assets/agreements/privacy_policy.txt")
               : QStringLiteral(":/assets/agreements/service_agreement.txt");
}

QTextBlockFormat paragraphFormat() {
    QTextBlockFormat format;
    format.setAlignment(Qt::AlignJustify);
    format.setLineHeight(kLineHeightPercent, QTextBlockFormat::ProportionalHeight);
    format.setBottomMargin(8);
    return format;
}

QTextCharFormat bodyFormat() {
    QTextCharFormat format;
    format.setFont(theme::font(kBodyPixels));
    format.setForeground(QColor(0x33, 0x3A, 0x44));
    return format;
}

// Paragraphs are separated by blank lines; the lines of one paragraph belong together.
QStringList paragraphs(const QString& text) {
    QStringList result;
    // The pattern also accepts separator lines that hold only spaces, and takes several blank
    // lines as one separator.
    for (const QString& chunk :
         text.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")), Qt::SkipEmptyParts)) {
        const QString paragraph = chunk.trimmed();
        if (!paragraph.isEmpty())
            result << paragraph;
    }
    return result;
}

// While first is true, the cursor stands in an empty block the caller has prepared; that block is
// reformatted and used instead of adding another. first stays true when the text has no
// paragraphs.
void appendParagraphs(QTextCursor& cursor, const QString& text, bool& first) {
    for (const QString& paragraph : paragraphs(text)) {
        if (!first)
            cursor.insertBlock(paragraphFormat(), bodyFormat());
        else
            cursor.setBlockFormat(paragraphFormat());
        first = false;
        // A line break inside the paragraph makes insertText begin a new block with the same
        // format.
        cursor.insertText(paragraph, bodyFormat());
    }
}

} // namespace

QString AgreementPage::title(Kind kind) {
    return kind == Kind::PrivacyPolicy ? QStringLiteral("隐私政策") : QStringLiteral("服务协议");
}

AgreementPage::Content AgreementPage::parse(const QString& text) {
    // Needs digits at the very start of the line, a dot, white space and then text: "3. Title"
    // matches, while "3.1 Title", "3.Title" and an indented "3. Title" stay ordinary text.
    static const QRegularExpression kHeading(QStringLiteral("^\\d+\\.\\s+\\S"));
    Content content;
    Section* current = nullptr;
    QStringList intro;
    QStringList body;
    const auto finish = [&] {
        // Before the first heading there is no section to fill; those lines went to intro.
        if (current)
            current->body = body.join(QLatin1Char('\n')).trimmed();
        body.clear();
    };
    // Windows line ends become plain ones first, so no carriage return is left in the text.
    // replace works in place, hence the copy.
    const QStringList lines =
        QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (kHeading.match(line).hasMatch()) {
            // Must run before the append: it writes through current, and append may move the
            // list's elements. For the same reason current is taken anew afterwards.
            finish();
            content.sections.append({line.trimmed(), QString()});
            current = &content.sections.last();
            continue;
        }
        (current ? body : intro) << line;
    }
    // No further heading closes the last section, so it is closed here.
    finish();
    content.introduction = intro.join(QLatin1Char('\n')).trimmed();
    return content;
}

AgreementPage::Content AgreementPage::content(Kind kind) {
    icons::ensureAssets();
    QFile file(resourceFor(kind));
    // An unreadable resource yields empty content; the page then shows its title with no text
    // below.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(QString::fromUtf8(file.readAll()));
}

AgreementPage::AgreementPage(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    setObjectName(QStringLiteral("agreementPage"));
    // A QWidget subclass paints its style sheet background only with this attribute; without it,
    // what lies below the page would show through.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#agreementPage { background: white; }"));
    setAccessibleName(title(kind));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("agreementBar"));
    bar->setFixedHeight(56);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#agreementBar { background: white; border-bottom: 1px solid #ECEFF3; }"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 12, 0);
    auto* back =
        new QPushButton(icons::icon(QStringLiteral("back"), theme::kPrimary), QStringLiteral("返回"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFlat(true);
    back->setIconSize(QSize(18, 18));
    back->setCursor(Qt::PointingHandCursor);
    back->setFont(theme::font(14));
    back->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px; }"
                                       "QPushButton:hover { background: #EEF4FC; border-radius: 6px; }")
                            .arg(theme::kPrimary.name()));
    connect(back, &QPushButton::clicked, this, &AgreementPage::backRequested);
    auto* heading = new QLabel(title(kind), bar);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(theme::font(17, true));
    heading->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(back);
    barLayout->addWidget(heading, 1);
    // Balances the back button so that the title sits in the middle of the bar.
    barLayout->addSpacing(back->sizeHint().width());
    layout->addWidget(bar);

    m_body = new QTextBrowser(this);
    m_body->setObjectName(QStringLiteral("agreementBody"));
    m_body->setFrameShape(QFrame::NoFrame);
    // A clicked link must not replace the agreement in the browser.
    m_body->setOpenLinks(false);
    m_body->setAccessibleName(title(kind));
    layout->addWidget(m_body, 1);

    QTextDocument* document = m_body->document();
    document->setDocumentMargin(24);
    QTextCursor cursor(document);
    QTextBlockFormat titleBlock;
    titleBlock.setAlignment(Qt::AlignHCenter);
    titleBlock.setBottomMargin(16);
    QTextCharFormat titleChars = bodyFormat();
    titleChars.setFont(theme::font(26, true));
    titleChars.setForeground(QColor(0x21, 0x21, 0x21));
    // A new document already has one empty block, so the title fills that one instead of inserting
    // another.
    cursor.setBlockFormat(titleBlock);
    cursor.insertText(title(kind), titleChars);

    const Content text = content(kind);
    // Opens the empty block that first = true lets the introduction use.
    cursor.insertBlock(paragraphFormat(), bodyFormat());
    bool first = true;
    appendParagraphs(cursor, text.introduction, first);
    for (const Section& section : text.sections) {
        QTextBlockFormat headingBlock;
        headingBlock.setTopMargin(18);
        headingBlock.setBottomMargin(8);
        QTextCharFormat headingChars = bodyFormat();
        QFont headingFont = theme::font(kBodyPixels * 3 / 2, true);
        headingChars.setFont(headingFont);
        headingChars.setForeground(QColor(0x21, 0x21, 0x21));
        cursor.insertBlock(headingBlock, headingChars);
        cursor.insertText(section.heading, headingChars);
        // The cursor stands at the end of the heading, so even the first paragraph must open its
        // own block; with true it would run on in the heading and replace its block format.
        bool firstOfSection = false;
        appendParagraphs(cursor, section.body, firstOfSection);
    }
    // The insertions pushed the browser's own cursor along; this puts it back to the top.
    m_body->moveCursor(QTextCursor::Start);

    // The body fades in when the page opens.
    auto* effect = new QGraphicsOpacityEffect(m_body);
    // Transparent from the outset, so the full text does not flash up before the first animation
    // step.
    effect->setOpacity(0.0);
    m_body->setGraphicsEffect(effect);
    // The animation belongs to the page, not to the effect, so fadeIn stays valid after the effect
    // is deleted at the end of the fade.
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(kFadeInMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    // Drawing through the effect costs a pixmap per frame; once opaque it has done its job.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] { m_body->setGraphicsEffect(nullptr); });
    m_fade->start();

    // Comes last because eventFilter reads m_body, which must exist by then.
    m_body->viewport()->installEventFilter(this);
}

// Serves two watched objects: the viewport, and the window that open installs the page on.
bool AgreementPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == m_body->viewport()) {
            // Long lines are hard to read: the text keeps to a column in the middle of wide pages.
            const int side = qMax(0, (m_body->viewport()->width() - kTextColumn) / 2);
            QTextFrameFormat frame = m_body->document()->rootFrame()->frameFormat();
            // A new frame format lays the whole document out again, so an unchanged margin is left
            // alone.
            if (int(frame.leftMargin()) != side) {
                frame.setLeftMargin(side);
                frame.setRightMargin(side);
                m_body->document()->rootFrame()->setFrameFormat(frame);
            }
        } else if (watched == parentWidget()) {
            setGeometry(parentWidget()->rect());
        }
    }
    // Resizes are only observed; the event still goes on to its receiver.
    return QWidget::eventFilter(watched, event);
}

// After open the body has the focus, so keys get here when the text browser ignores them and Qt
// passes them to its parent.
void AgreementPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        emit backRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

AgreementPage* AgreementPage::open(QWidget* from, Kind kind) {
    // Without a source widget the page becomes a window of its own, with nothing to cover or
    // follow.
    QWidget* window = from ? from->window() : nullptr;
    auto* page = new AgreementPage(kind, window);
    if (window) {
        page->setGeometry(window->rect());
        window->installEventFilter(page);
    }
    // The signal is emitted from within the page's own button or key handling, so deletion waits
    // for the event loop; hide makes the page vanish at once.
    connect(page, &AgreementPage::backRequested, page, [page] {
        page->hide();
        page->deleteLater();
    });
    // A child created in an already visible window stays hidden until it is shown explicitly.
    page->show();
    page->raise();
    page->m_body->setFocus();
    return page;
}

} // namespace zelvo

#include "moc_AgreementPage.cpp"
