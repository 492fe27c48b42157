#pragma once

#include "widgets/ListTable.h"
#include "widgets/SelectableRowsView.h"

#include <QList>
#include <QString>

class QToolButton;

namespace zelvo {

class RecordListModel;
class ThumbnailLoader;

// A hover button of a row: its icon and what it does (its tooltip and accessible name).
struct RowButtonSpec {
    QString icon;
    QString name;
};

// The table of the share list and the recycle bin: 48-px rows with a checkbox, an icon and the
// name, the hover buttons at the end of the name cell, then the fixed columns. Like the file
// browser's view it turns gestures into signals and leaves the decisions to its page.
class RecordListView : public SelectableRowsView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kCheckWidth = 50;
    static constexpr int kIconSize = 24;

    enum class Key { Open, Delete, SelectAll, Toggle };

    struct Geometry {
        QRect check;
        QRect icon;
        QRect name;
        QRect buttons;
        QList<QRect> columns;
    };

    RecordListView(RecordListModel* model, QList<ListColumn> columns, QList<RowButtonSpec> buttons,
                   QWidget* parent = nullptr);

    Geometry geometry(const QRect& row) const;
    const QList<ListColumn>& columns() const { return m_columns; }
    const QList<RowButtonSpec>& buttonSpecs() const { return m_buttonSpecs; }
    RecordListModel* recordModel() const { return m_model; }
    QToolButton* rowButton(int index) const { return hoverButton(index); }

    // Whether rows have an "open" action (Enter, a double click, a screen reader's press).
    void setOpenable(bool openable) { m_openable = openable; }
    // Rows with a thumbnail address show it through `loader` (the account's); null: icons only.
    void setThumbnails(ThumbnailLoader* loader);
    ThumbnailLoader* thumbnails() const { return m_thumbnails; }

    // Rows for screen readers: the name and the columns; open (where rows open), select and the
    // hover buttons.
    QStringList accessibleRowActions(int row) const override;
    void doAccessibleRowAction(int row, const QString& action) override;

signals:
    void rowButtonClicked(int row, int button);
    void keyAction(zelvo::RecordListView::Key key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QRect hoverButtonsArea(const QRect& row) const override { return geometry(row).buttons; }

private:
    RecordListModel* m_model;
    QList<ListColumn> m_columns;
    QList<RowButtonSpec> m_buttonSpecs;
    bool m_openable = true;
    ThumbnailLoader* m_thumbnails = nullptr;
};

} // namespace zelvo
