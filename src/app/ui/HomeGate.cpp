#include "app/ui/HomeGate.h"

#include "app/ui/CircularProgress.h"
#include "app/ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelvo {

namespace {

QWidget* spinnerPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("spinnerPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new CircularProgress(page, 40), 0, Qt::AlignCenter);
    return page;
}

QWidget* placeholderPage(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("placeholderPage"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(16));
    label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    return label;
}

} // namespace

HomeGate::HomeGate(QWidget* parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("homeGate"));
    show(Shown::Spinner, spinnerPage());
    rebuild();
}

void HomeGate::rebuild()
{
    // There is no session state to consult yet: the sign-in page stands where it will be shown
    // once the account screens exist.
    show(Shown::SignIn, placeholderPage(QStringLiteral("登录页面正在建设中...")));
}

void HomeGate::show(Shown what, QWidget* page)
{
    while (count() > 0) {
        QWidget* old = widget(0);
        removeWidget(old);
        old->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
    m_shown = what;
}

} // namespace zelvo
