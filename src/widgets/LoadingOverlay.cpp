/*
 * Covers a window with a transparent child widget holding a centred box, and blocks input below it
 * while visible. The constructor does the whole set-up: it builds the box, installs the overlay as
 * event filter on the window and the application, shows it and takes the focus. The filter then
 * follows the window's size and leaves other events to isInputBelowOverlay(). The destructor
 * removes the application filter and hands the focus back.
 */
#include "widgets/LoadingOverlay.h"

#include "widgets/CircularProgress.h"
#include "widgets/ModalInput.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zelvo {

LoadingOverlay::LoadingOverlay(QWidget* window, const QString& text) : QWidget(window)
{
    setObjectName(QStringLiteral("loadingOverlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());

    m_box = new QWidget(this);
    m_box->setObjectName(QStringLiteral("loadingBox"));
    m_box->setFixedSize(180, 120);
    m_box->setAttribute(Qt::WA_StyledBackground);
    m_box->setStyleSheet(QStringLiteral("QWidget#loadingBox { background: #F5F5F5; border-radius: 22px; }"));
    auto* layout = new QVBoxLayout(m_box);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(14);
    layout->addWidget(new CircularProgress(m_box, 36), 0, Qt::AlignHCenter);
    m_label = new QLabel(text, m_box);
    m_label->setFont(theme::font(15, true));
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    // Centred by hand, as no layout manages the box: in an 800 x 600 window it lands at (310,
    // 240).
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);

    // Must be read before setFocus() below, or the overlay would remember itself. The QPointer
    // turns null if that widget is destroyed meanwhile.
    m_previousFocus = QApplication::focusWidget();
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    raise();
    show();
    setFocus(Qt::OtherFocusReason);
}

LoadingOverlay::~LoadingOverlay()
{
    qApp->removeEventFilter(this);
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
}

QString LoadingOverlay::text() const
{
    return m_label->text();
}

void LoadingOverlay::setText(const QString& text)
{
    m_label->setText(text);
}

// A key or click the overlay ignores is offered to its parent next and comes through here again,
// now with the window as target, and is swallowed then.
bool LoadingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
        return false;
    }
    // Keyboard and mouse input meant for the rest of the window is swallowed while the
    // overlay is up, so that nothing can be submitted twice. Other windows (dialogs) are left alone.
    return isInputBelowOverlay(this, watched, event);
}

void LoadingOverlay::paintEvent(QPaintEvent*)
{
    // Transparent: the overlay only needs to be there to catch input.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 0));
}

} // namespace zelvo

#include "moc_LoadingOverlay.cpp"
