#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>

class QHBoxLayout;

namespace zelvo {

// A horizontal row of crumbs separated by " > ", scrollable sideways when too long. Clickable
// crumbs report their position; the owner decides what each one means.
class BreadcrumbBar : public QScrollArea {
    Q_OBJECT
public:
    struct Crumb {
        QString text;
        bool clickable = false;
        bool link = false; // drawn in the link colour (otherwise black)
    };

    explicit BreadcrumbBar(QWidget* parent = nullptr);

    void setCrumbs(const QList<Crumb>& crumbs);
    const QList<Crumb>& crumbs() const { return m_crumbs; }
    // The crumb texts joined with " > " (what the bar reads as).
    QString text() const;
    // Clicks crumb i as the user would (tests).
    void click(int index);

signals:
    void crumbClicked(int index);

private:
    QWidget* m_row;
    QHBoxLayout* m_layout;
    QList<Crumb> m_crumbs;
};

} // namespace zelvo
