#include "account/ui/QrCodeView.h"

#include <QDebug>
#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace zelvo {

QrCodeView::QrCodeView(const QString& text, int side, QWidget* parent)
    : QWidget(parent), m_text(text), m_side(side) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("二维码"));
    setAccessibleDescription(text);

    // Medium error correction: a printed or photographed code stays readable, and an address of
    // ordinary length still fits a small version.
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) {
        qWarning().noquote() << "⚠️ 二维码生成失败";
        return;
    }
    m_width = code->width;
    m_modules.resize(m_width * m_width);
    for (int i = 0; i < m_width * m_width; ++i)
        m_modules[i] = (code->data[i] & 1) != 0;
}

void QrCodeView::setSide(int side) {
    if (side == m_side)
        return;
    m_side = side;
    setFixedSize(side, side);
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (m_width == 0)
        return;
    // Four modules of quiet zone on each side, as readers expect.
    const int total = m_width + 8;
    const qreal module = qreal(qMin(width(), height())) / total;
    const QPointF origin((width() - module * total) / 2 + module * 4,
                         (height() - module * total) / 2 + module * 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (m_modules[y * m_width + x])
                painter.drawRect(QRectF(origin.x() + x * module, origin.y() + y * module, module, module));
        }
    }
}

} // namespace zelvo

#include "moc_QrCodeView.cpp"
