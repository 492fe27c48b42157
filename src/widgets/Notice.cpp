/*
 * Shows a text box over a window, lets clicks through to what lies beneath and closes itself when
 * its timer fires. The constructor sets the font, places and shows the widget, then starts the
 * timer; closing also deletes it. A filter on the window calls place() again at each resize.
 */
#include "widgets/Notice.h"

#include "widgets/Theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace zelvo {

namespace {
constexpr int kPaddingX = 18;
constexpr int kPaddingY = 10;
constexpr int kRadius = 8;
} // namespace

Notice::Notice(QWidget* window, const QString& text, int displayMs)
    : QWidget(window), m_text(text), m_displayMs(displayMs)
{
    setObjectName(QStringLiteral("notice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFont(theme::font(17));
    setAccessibleName(text);
    window->installEventFilter(this);
    // Needs the font set above, because place() measures the text with font().
    place();
    raise();
    show();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::close);
    m_timer.start(displayMs);
}

bool Notice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void Notice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(box, Qt::black);
    painter.setPen(Qt::white);
    painter.setFont(font());
    // Takes off the same padding that place() added around the measured text.
    painter.drawText(rect().adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY), Qt::AlignCenter, m_text);
}

void Notice::place()
{
    const QWidget* window = parentWidget();
    const QFontMetrics metrics(font());
    // Leaves 20 pixels free at each side: a window 800 wide allows 724 for the text and 760 for
    // the box. Below 176 the floor of 100 applies.
    const int maxTextWidth = qMax(100, window->width() - 40 - 2 * kPaddingX);
    const QString shown = metrics.elidedText(m_text, Qt::ElideRight, maxTextWidth);
    const int w = metrics.horizontalAdvance(shown) + 2 * kPaddingX;
    const int h = metrics.height() + 2 * kPaddingY;
    setGeometry((window->width() - w) / 2, int(window->height() * 0.8) - h / 2, w, h);
}

} // namespace zelvo

#include "moc_Notice.cpp"
