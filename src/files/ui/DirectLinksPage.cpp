/*
 * Shows a single centred notice on a white background.
 */
#include "files/ui/DirectLinksPage.h"

#include "widgets/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelvo {

DirectLinksPage::DirectLinksPage(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("我的直链"));
    // Works together with the palette below: a plain QWidget paints its Window colour only with
    // auto-fill on, so either setting alone would not give the white page.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("正在建设中..."), this);
    label->setObjectName(QStringLiteral("underConstruction"));
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(16));
    label->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    layout->addWidget(label);
}

} // namespace zelvo

#include "moc_DirectLinksPage.cpp"
