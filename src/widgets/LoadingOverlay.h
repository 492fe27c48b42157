#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace zelvo {

// A modal box (180 x 120, very light grey, 22-pixel rounded corners) with a circular progress
// indicator above a bold text. While shown it covers the window and takes all of its input.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    LoadingOverlay(QWidget* window, const QString& text);
    ~LoadingOverlay() override;

    QString text() const;
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_box;
    QLabel* m_label;
    QPointer<QWidget> m_previousFocus;
};

} // namespace zelvo
