#pragma once

#include <QAbstractButton>

namespace zelvo {

// The eye at the end of a password field. Checked means the password is shown (an open eye);
// unchecked means hidden (a crossed-out eye). Drawn as paths, so it stays crisp at any scale.
class EyeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit EyeButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateAccessibleName();
};

} // namespace zelvo
