#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

namespace zelvo {

// A static QR code of a text, painted module by module so that it stays sharp at any scale.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    QrCodeView(const QString& text, int side, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // Modules per side; 0 when the text could not be encoded.
    int moduleCount() const { return m_width; }
    bool isDark(int x, int y) const { return m_modules.value(y * m_width + x); }

    QSize sizeHint() const override { return {m_side, m_side}; }
    // A new square size; the modules scale with it.
    void setSide(int side);
    int side() const { return m_side; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_side;
    int m_width = 0;
    QVector<bool> m_modules;
};

} // namespace zelvo
