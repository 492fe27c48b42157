#pragma once

#include <QTimer>
#include <QWidget>

namespace zelvo {

// A short self-dismissing message: white 17-pixel text in a black box with 8-pixel rounded
// corners, centred horizontally at 80 % of the window's height. It takes no input.
class Notice : public QWidget {
    Q_OBJECT
public:
    Notice(QWidget* window, const QString& text, int displayMs);

    QString text() const { return m_text; }
    int displayMs() const { return m_displayMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QString m_text;
    QTimer m_timer;
    int m_displayMs;
};

} // namespace zelvo
