#pragma once

#include <QStackedWidget>

namespace zelvo {

// The root page: a spinner while the stored session is restored, then the sign-in page or the
// main frame. Rebuilds whenever the session state notifies.
class HomeGate : public QStackedWidget {
    Q_OBJECT
public:
    explicit HomeGate(QWidget* parent = nullptr);

    // What the gate shows now; for tests.
    enum class Shown { Spinner, SignIn, MainFrame };
    Shown shown() const { return m_shown; }

    void rebuild();

private:
    void show(Shown what, QWidget* page);

    Shown m_shown = Shown::Spinner;
};

} // namespace zelvo
