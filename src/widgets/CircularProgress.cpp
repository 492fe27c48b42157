/*
 * Turns a 270-degree arc by stepping an angle on a timer and repainting. The show and hide events
 * start and stop the timer, so a hidden indicator causes no wake-ups.
 */
#include "widgets/CircularProgress.h"

#include "widgets/Theme.h"

#include <QPainter>

namespace zelvo {

CircularProgress::CircularProgress(QWidget* parent, int diameter) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 45 steps of 8 degrees make a full turn, about 0.72 s at 16 ms each.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

QSize CircularProgress::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int stroke = qMax(3, m_diameter / 10);
    // The pen straddles the arc's path, so without an inset half the stroke would be cut off at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QPen pen(theme::kPrimary, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Qt angles are in 1/16 degree, counter-clockwise from 3 o'clock.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void CircularProgress::showEvent(QShowEvent*)
{
    m_timer.start();
}

void CircularProgress::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

} // namespace zelvo

#include "moc_CircularProgress.cpp"
