#pragma once

#include <QAbstractButton>

namespace zelvo {

// The account button at the top of the rail: a round avatar with a person symbol and, below it,
// the user's nickname ("用户" when there is none), cut with an ellipsis when too long.
class RailAccountButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kAvatarSize = 44;

    explicit RailAccountButton(QWidget* parent = nullptr);

    void setNickname(const QString& nickname);
    // The name as shown before eliding.
    QString displayName() const { return text(); }
    // The name as it fits under the avatar.
    QString elidedName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace zelvo
