#pragma once

#include "widgets/RowsView.h"

#include <QItemSelectionModel>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace zelvo {

// What a list view that paints its rows itself tells a screen reader: each row becomes a list
// item with a name, a ticked state and the actions the mouse has on it (open, select, the hover
// buttons), so that nothing is reachable by pointer only. A view implements this and calls
// installAccessibility() once.
class AccessibleRowSource {
public:
    virtual ~AccessibleRowSource() = default;
    virtual int accessibleRowCount() const = 0;
    virtual QString accessibleRowText(int row) const = 0;
    virtual bool accessibleRowSelected(int row) const = 0;
    // In viewport coordinates.
    virtual QRect accessibleRowRect(int row) const = 0;
    // Action names of the row: QAccessibleActionInterface::pressAction() (open),
    // toggleAction() (select) and the hover buttons' names.
    virtual QStringList accessibleRowActions(int row) const = 0;
    virtual void doAccessibleRowAction(int row, const QString& action) = 0;
};

// A one-column list view whose painted rows a screen reader sees as list items; `Page` says what
// each row is called and offers (accessibleRowText, accessibleRowActions, doAccessibleRowAction).
template <typename Page> class PageRowsView : public RowsView, public AccessibleRowSource {
public:
    explicit PageRowsView(Page* page) : m_page(page) {}

    int accessibleRowCount() const override { return model() ? model()->rowCount() : 0; }
    QString accessibleRowText(int row) const override { return m_page->accessibleRowText(row); }
    bool accessibleRowSelected(int row) const override {
        return selectionModel() && selectionModel()->isSelected(model()->index(row, 0));
    }
    QRect accessibleRowRect(int row) const override { return visualRect(model()->index(row, 0)); }
    QStringList accessibleRowActions(int row) const override { return m_page->accessibleRowActions(row); }
    void doAccessibleRowAction(int row, const QString& action) override { m_page->doAccessibleRowAction(row, action); }

private:
    Page* m_page;
};

// Dynamic property that gives a widget a menu's role for screen readers: "menu" on a popup
// frame, "menuItem" on its buttons (which then offer a press action); "dialog" on a card drawn
// over the window that is modal to it; "overlayHost" on the window such cards are drawn over (it
// then offers only the shown card, and nothing while a modal window is open).
inline constexpr char kAccessibleMenuRole[] = "zelvoAccessibleRole";

// Registers the accessibility factory for the above (idempotent).
void installAccessibility();
// Installs the factory and drops an interface Qt may have made for the widget already (any
// accessibility event during construction makes one): the next query gets ours. Call it at the
// end of the widget's constructor, or after setting kAccessibleMenuRole.
void adoptAccessibility(QWidget* widget);

// The view's rows were replaced or moved: row objects handed out before are dropped.
void resetAccessibleRows(QWidget* view);

// The localised description of a row action: "打开", "选择" or the action's own name.
QString accessibleActionDescription(const QString& action);

} // namespace zelvo
