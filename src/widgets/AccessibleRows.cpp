/*
 * Gives assistive technology a view of custom widgets that Qt's own interfaces would not describe:
 * painted rows, menus, dialogs drawn inside a window, and the window that hosts them. Qt asks
 * factory() for an interface the first time a widget is queried and then caches the answer, so the
 * choice depends on the widget's type and role property at that moment. adoptAccessibility()
 * discards a cached answer made too early. Row objects have no widget of their own; the list
 * interface creates them on demand, remembers their ids and releases them when the rows are
 * replaced.
 */
#include "widgets/AccessibleRows.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace zelvo {

namespace {

// One row of a view. It holds the view only weakly: rows are created on demand and the view's
// interface drops them when the rows change.
class RowInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    RowInterface(QWidget* view, int row) : m_view(view), m_row(row) {}

    // The guard for the other methods: the view must be alive and the row number within the
    // current count. The order matters, since source() is null once the view is gone.
    bool isValid() const override { return m_view && m_row >= 0 && m_row < source()->accessibleRowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    // Name and description both give the row's one text; other kinds of text are empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description))
            return QString();
        return source()->accessibleRowText(m_row);
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Rows are measured in the viewport's coordinates if the view scrolls, otherwise in the view's
    // own, and reported in screen coordinates. With the viewport's corner at (100, 200) on screen,
    // a row at (0, 40) is reported at (100, 240), its size unchanged.
    QRect rect() const override {
        if (!isValid())
            return {};
        auto* area = qobject_cast<QAbstractScrollArea*>(m_view.data());
        QWidget* port = area ? area->viewport() : m_view.data();
        const QRect r = source()->accessibleRowRect(m_row);
        return QRect(port->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.checkable = true;
        s.focusable = true;
        if (!m_view->isVisible()) {
            s.invisible = true;
        } else {
            auto* area = qobject_cast<QAbstractScrollArea*>(m_view.data());
            const QWidget* port = area ? area->viewport() : m_view.data();
            // A partly visible row still counts as on screen. In a viewport 300 high, a row
            // starting at 290 intersects it and one starting at 400 does not.
            s.offscreen = !port->rect().intersects(source()->accessibleRowRect(m_row));
        }
        // The row's single selection flag is reported both as selected and as checked.
        const bool ticked = source()->accessibleRowSelected(m_row);
        s.selected = ticked;
        s.checked = ticked;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        return isValid() ? source()->accessibleRowActions(m_row) : QStringList();
    }
    QString localizedActionDescription(const QString& action) const override {
        return accessibleActionDescription(action);
    }
    // The name is checked against the row's present actions, so a request for one it no longer
    // offers, or for a row that has disappeared, does nothing.
    void doAction(const QString& action) override {
        if (isValid() && actionNames().contains(action))
            source()->doAccessibleRowAction(m_row, action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Not null while the view lives, because factory() creates a list interface, and through it
    // the rows, only for widgets that are an AccessibleRowSource.
    AccessibleRowSource* source() const { return dynamic_cast<AccessibleRowSource*>(m_view.data()); }

    QPointer<QWidget> m_view;
    int m_row;
};

// The view as a list whose children are its rows.
class RowsInterface : public QAccessibleWidget {
public:
    explicit RowsInterface(QWidget* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~RowsInterface() override { dropRows(); }

    // A list that is not shown (a page behind another, a state instead of the rows) offers none.
    int childCount() const override {
        // source() is tested first: it is null when the widget is gone, and then isVisible() is
        // not reached.
        return source() && widget()->isVisible() ? source()->accessibleRowCount() : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Rows are registered once, so that a screen reader sees the same object for a row.
        auto it = m_rows.constFind(index);
        // A remembered id may no longer have an interface; the lookup then gives null and a new
        // row object takes its place under the same index.
        if (it != m_rows.constEnd())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it))
                return known;
        auto* row = new RowInterface(widget(), index);
        // Registering hands the object to Qt's accessibility cache, which owns it from here on;
        // dropRows() releases it by its id.
        m_rows.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    // Finds only rows that child() has already handed out; any other interface gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        return -1;
    }
    // Searches from the first row and creates row objects up to the hit, so the cost grows with
    // the row count. A hidden list has no children and gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* row = child(i); row->rect().contains(x, y))
                return row;
        return nullptr;
    }

    // The rows were replaced: forget the row objects handed out.
    void dropRows() const {
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
    }

private:
    AccessibleRowSource* source() const { return dynamic_cast<AccessibleRowSource*>(widget()); }

    // Row index to interface id. Ids are kept rather than pointers because a stale id can be
    // looked up and found missing, while a stale pointer would dangle. Mutable because the const
    // child() fills it.
    mutable QHash<int, QAccessible::Id> m_rows;
};

// Goes through Qt's cache, so the row names the same interface object that clients already hold
// for the view.
QAccessibleInterface* RowInterface::parent() const {
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

// A popup frame with button items, as a menu.
class MenuInterface : public QAccessibleWidget {
public:
    explicit MenuInterface(QWidget* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
};

// QAccessibleWidget already is an action interface; an item adds the press.
class MenuItemInterface : public QAccessibleWidget {
public:
    explicit MenuItemInterface(QAbstractButton* item) : QAccessibleWidget(item, QAccessible::MenuItem) {}

    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        // An accessible name set on the widget wins; the button's caption is the fallback, which
        // the base class does not know about.
        if (t == QAccessible::Name && own.isEmpty())
            return button()->text();
        return own;
    }
    // The press stands alone in this list; the base class's focus action is not included.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled())
            button()->click();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast is valid because the constructor accepts nothing but a button.
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A window that draws its dialogs over itself. While one of them (a child whose role is "dialog")
// is shown, or while a modal window of the application is open, nothing behind it is offered, as a
// window manager's modal dialog leaves nothing else to reach.
class OverlayHostInterface : public QAccessibleWidget {
public:
    explicit OverlayHostInterface(QWidget* window)
        : QAccessibleWidget(window, window->isWindow() ? QAccessible::Window : QAccessible::Client) {}

    // The four navigation methods make the same two tests in the same order and must stay in step.
    // If five children are hidden by a dialog, the count is 1, index 0 is the dialog, and its
    // index is 0; a modal window elsewhere makes the host look empty.
    int childCount() const override {
        if (blockedByModalWindow())
            return 0;
        return overlayDialog() ? 1 : QAccessibleWidget::childCount();
    }
    QAccessibleInterface* child(int index) const override {
        if (blockedByModalWindow())
            return nullptr;
        if (QWidget* dialog = overlayDialog())
            return index == 0 ? QAccessible::queryAccessibleInterface(dialog) : nullptr;
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (blockedByModalWindow())
            return -1;
        // Compared by the underlying widget, so any interface object for the dialog is recognised.
        if (QWidget* dialog = overlayDialog())
            return child && child->object() == dialog ? 0 : -1;
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (blockedByModalWindow())
            return nullptr;
        if (QWidget* dialog = overlayDialog()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(dialog);
            return face && face->rect().contains(x, y) ? face : nullptr;
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    // The topmost shown dialog drawn over this window.
    QWidget* overlayDialog() const {
        // Qt keeps child widgets in stacking order with the topmost last, and raise() moves one to
        // the end, hence the backward search. Only direct children are considered, so a dialog
        // nested deeper does not hide the rest.
        const QObjectList& children = widget()->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (child && !child->isWindow() && child->isVisible() &&
                child->property(kAccessibleMenuRole).toString() == QLatin1String("dialog"))
                return child;
        }
        return nullptr;
    }
    bool blockedByModalWindow() const {
        QWidget* modal = QApplication::activeModalWidget();
        // A host that is itself the modal window is not blocked; otherwise it would hide its own
        // contents.
        return modal && modal != widget() && modal->window() != widget();
    }
};

// Null leaves the object to Qt's other factories. The row source test comes first, so a role
// property on such a view has no effect, and "menuItem" on something that is not a button falls
// through to null.
QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (dynamic_cast<AccessibleRowSource*>(widget))
        return new RowsInterface(widget);
    const QString role = widget->property(kAccessibleMenuRole).toString();
    if (role == QLatin1String("menu"))
        return new MenuInterface(widget);
    // A card drawn over the window, modal to it: what a window manager's dialog would be.
    if (role == QLatin1String("dialog"))
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    if (role == QLatin1String("overlayHost"))
        return new OverlayHostInterface(widget);
    if (role == QLatin1String("menuItem"))
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new MenuItemInterface(button);
    return nullptr;
}

} // namespace

void installAccessibility() {
    // The initialiser of a static local runs once, so repeated calls install the factory a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Call it after the role property is set. The factory is installed first, so that the interface
// built at the next query comes from it.
void adoptAccessibility(QWidget* widget) {
    installAccessibility();
    if (!widget)
        return;
    // Deleting the cached interface invalidates pointers to it obtained earlier.
    if (const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(widget)))
        QAccessible::deleteAccessibleInterface(id);
}

// Call it when a view's rows are replaced. Row objects know only their number, so one kept for row
// 2 would go on to describe whatever is in row 2 now. Widgets without a list interface are left
// alone.
void resetAccessibleRows(QWidget* view) {
    if (!view)
        return;
    if (auto* rows = dynamic_cast<RowsInterface*>(QAccessible::queryAccessibleInterface(view)))
        rows->dropRows();
}

// Translates press and toggle; any other action name is returned unchanged as its own description.
QString accessibleActionDescription(const QString& action) {
    if (action == QAccessibleActionInterface::pressAction())
        return QStringLiteral("打开");
    if (action == QAccessibleActionInterface::toggleAction())
        return QStringLiteral("选择");
    return action;
}

} // namespace zelvo
