/*
 * Builds Qt layouts from nested item lists. A LayoutItem holds a function that calls the add
 * methods of the layout that takes it; widgets, layouts and texts become cells there. Columns and
 * rows place a cell at once, while a form collects cells until a break, a stretch, a space or a
 * call of layout() turns them into one row. Copies of a Layout share one Private, so they all work
 * on the same QLayout.
 */
#include "layoutbuilder.h"

#include <host/aspects/baseaspect.h>
#include <host/tarnixassert.h>

#include <QBoxLayout>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QStyle>
#include <QWidget>

namespace Layouting {

namespace {

// One thing to be placed; kind tells which of the other members counts. The pointers are guarded
// because a form cell waits for the end of its row: a widget or layout deleted meanwhile reads as
// null and is skipped.
struct Cell
{
    enum Kind { Empty, Widget, SubLayout, Text };
    Kind kind = Empty;
    QPointer<QWidget> widget;
    QPointer<QLayout> layout;
    QString text;
};

} // namespace

struct Layout::Private
{
    Kind kind = ColumnKind;
    // Not deleted with the last Layout object: a caller may still install it.
    QPointer<QLayout> layout;
    QList<Cell> row; // Form: the cells of the row that the next br ends

    // Neither cast is checked: form() is valid only for FormKind and box() only for the other
    // kinds, as the constructor pairs them. Both answer null once the layout has been deleted.
    QFormLayout *form() const { return static_cast<QFormLayout *>(layout.data()); }
    QBoxLayout *box() const { return static_cast<QBoxLayout *>(layout.data()); }

    void add(const Cell &cell);
    void flushRow();
    QWidget *setCell(int row, QFormLayout::ItemRole role, const Cell &cell);
};

static QLabel *labelFor(const QString &text)
{
    // Has no parent yet; it gets one when its layout is installed on a widget.
    return new QLabel(text);
}

// An empty cell adds nothing to a column or row, but in a form it is kept, since it holds a place
// in the row.
void Layout::Private::add(const Cell &cell)
{
    if (kind == FormKind) {
        row.append(cell);
        return;
    }
    switch (cell.kind) {
    case Cell::Empty:
        break;
    case Cell::Widget:
        if (cell.widget)
            box()->addWidget(cell.widget);
        break;
    case Cell::SubLayout:
        if (cell.layout)
            box()->addLayout(cell.layout);
        break;
    case Cell::Text:
        box()->addWidget(labelFor(cell.text));
        break;
    }
}

// Answers the widget that fills the cell, if it is one.
QWidget *Layout::Private::setCell(int rowIndex, QFormLayout::ItemRole role, const Cell &cell)
{
    switch (cell.kind) {
    case Cell::Empty:
        break;
    case Cell::Widget:
        if (cell.widget) {
            form()->setWidget(rowIndex, role, cell.widget);
            return cell.widget;
        }
        break;
    case Cell::SubLayout:
        if (cell.layout)
            form()->setLayout(rowIndex, role, cell.layout);
        break;
    case Cell::Text: {
        QLabel *label = labelFor(cell.text);
        form()->setWidget(rowIndex, role, label);
        return label;
    }
    }
    return nullptr;
}

void Layout::Private::flushRow()
{
    if (kind != FormKind || row.isEmpty())
        return;
    const QList<Cell> cells = std::exchange(row, {});
    // Read once, before anything is placed: filling the label cell raises rowCount(), and the
    // field must land in the same row. An index equal to rowCount() makes QFormLayout append the
    // row.
    const int rowIndex = form()->rowCount();

    // One text and a br give one cell, which spans both columns. An empty item, a widget and a br
    // give two cells, so the widget goes to the field column.
    if (cells.size() == 1) {
        setCell(rowIndex, QFormLayout::SpanningRole, cells.first());
        return;
    }

    QWidget *label = setCell(rowIndex, QFormLayout::LabelRole, cells.first());
    QWidget *field = nullptr;
    if (cells.size() == 2) {
        field = setCell(rowIndex, QFormLayout::FieldRole, cells.at(1));
    } else {
        // For a label and the fields a and b, the cells at 1 and 2 share this horizontal layout.
        // The variable field stays null, so such a row sets no buddy.
        auto fields = new QHBoxLayout;
        fields->setContentsMargins(0, 0, 0, 0);
        for (int i = 1; i < cells.size(); ++i) {
            const Cell &cell = cells.at(i);
            if (cell.kind == Cell::Widget && cell.widget)
                fields->addWidget(cell.widget);
            else if (cell.kind == Cell::SubLayout && cell.layout)
                fields->addLayout(cell.layout);
            else if (cell.kind == Cell::Text)
                fields->addWidget(labelFor(cell.text));
        }
        form()->setLayout(rowIndex, QFormLayout::FieldRole, fields);
    }

    // The label of a row leads to its editor (mnemonics, screen readers).
    if (auto labelWidget = qobject_cast<QLabel *>(label);
        labelWidget && field && !labelWidget->buddy())
        labelWidget->setBuddy(field);
}

// LayoutItem

LayoutItem::LayoutItem() : m_addTo([](Layout &layout) { layout.addEmptyCell(); }) { }

// The pointer is guarded, as in the layout and aspect items below: if the object is gone when the
// item is taken, the assertion fails and nothing is added.
LayoutItem::LayoutItem(QWidget *widget)
    : m_addTo([widget = QPointer<QWidget>(widget)](Layout &layout) {
          TARNIX_ASSERT(widget, return );
          layout.addWidget(widget);
      })
{ }

LayoutItem::LayoutItem(QLayout *layout)
    : m_addTo([sub = QPointer<QLayout>(layout)](Layout &target) {
          TARNIX_ASSERT(sub, return );
          target.addLayout(sub);
      })
{ }

LayoutItem::LayoutItem(const QString &text)
    : m_addTo([text](Layout &layout) { layout.addText(text); })
{ }

LayoutItem::LayoutItem(const char *text) : LayoutItem(QString::fromUtf8(text)) { }

LayoutItem::LayoutItem(Tarnix::BaseAspect &aspect) : LayoutItem(&aspect) { }

LayoutItem::LayoutItem(Tarnix::BaseAspect *aspect)
    : m_addTo([aspect = QPointer<Tarnix::BaseAspect>(aspect)](Layout &layout) {
          TARNIX_ASSERT(aspect, return );
          aspect->addToLayout(layout);
      })
{ }

// Captures a copy, which shares the Private, so the nested object itself may be gone by the time
// the item is taken. Calling layout() only then also closes a form row that is still open.
LayoutItem::LayoutItem(const Layout &nested)
    : m_addTo([nested](Layout &layout) { layout.addLayout(nested.layout()); })
{ }

LayoutItem::LayoutItem(Break) : m_addTo([](Layout &layout) { layout.addBreak(); }) { }

LayoutItem::LayoutItem(Stretch stretch)
    : m_addTo([stretch](Layout &layout) { layout.addStretch(stretch.factor); })
{ }

LayoutItem::LayoutItem(Space space)
    : m_addTo([space](Layout &layout) { layout.addSpacing(space.size); })
{ }

LayoutItem LayoutItem::fromFunction(const std::function<void(Layout &)> &addTo)
{
    LayoutItem item;
    // Calling an empty std::function throws, so a function that does nothing takes its place and
    // addTo() needs no check.
    item.m_addTo = addTo ? addTo : [](Layout &) {
    };
    return item;
}

void LayoutItem::addTo(Layout &layout) const
{
    m_addTo(layout);
}

// Layout

Layout::Layout(Kind kind, std::initializer_list<LayoutItem> items) : d(std::make_shared<Private>())
{
    // Must be set before the items are added, because add() chooses by it how to treat the layout.
    d->kind = kind;
    switch (kind) {
    case ColumnKind:
        d->layout = new QVBoxLayout;
        break;
    case RowKind:
        d->layout = new QHBoxLayout;
        break;
    case FormKind:
        d->layout = new QFormLayout;
        break;
    }
    d->layout->setContentsMargins(0, 0, 0, 0);
    addItems(items);
    // Closes the last row of a form whose items do not end with a br; does nothing for a column or
    // row.
    d->flushRow();
}

Layout::~Layout() = default;

Layout::Kind Layout::kind() const
{
    return d->kind;
}

void Layout::addItem(const LayoutItem &item)
{
    item.addTo(*this);
}

void Layout::addItems(std::initializer_list<LayoutItem> items)
{
    for (const LayoutItem &item : items)
        item.addTo(*this);
}

void Layout::addWidget(QWidget *widget)
{
    Cell cell;
    cell.kind = Cell::Widget;
    cell.widget = widget;
    d->add(cell);
}

void Layout::addLayout(QLayout *layout)
{
    // A layout cannot contain itself.
    TARNIX_ASSERT(layout != d->layout, return );
    Cell cell;
    cell.kind = Cell::SubLayout;
    cell.layout = layout;
    d->add(cell);
}

void Layout::addText(const QString &text)
{
    Cell cell;
    cell.kind = Cell::Text;
    cell.text = text;
    d->add(cell);
}

void Layout::addEmptyCell()
{
    d->add(Cell());
}

void Layout::addBreak()
{
    d->flushRow();
}

void Layout::addStretch(int factor)
{
    // An open row is closed first, so that the spacer comes below it. The factor has no effect in
    // a form; the row grows through its Expanding policy.
    if (d->kind == FormKind) {
        d->flushRow();
        d->form()->setItem(d->form()->rowCount(), QFormLayout::SpanningRole,
                           new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        return;
    }
    d->box()->addStretch(factor);
}

void Layout::addSpacing(int size)
{
    // As with the stretch, the space becomes a row of its own, here with a fixed height.
    if (d->kind == FormKind) {
        d->flushRow();
        d->form()->setItem(d->form()->rowCount(), QFormLayout::SpanningRole,
                           new QSpacerItem(0, size, QSizePolicy::Minimum, QSizePolicy::Fixed));
        return;
    }
    d->box()->addSpacing(size);
}

QLayout *Layout::layout() const
{
    // Places cells added since the last break, which would otherwise be left out. Cells added
    // after this call start a new row.
    d->flushRow();
    return d->layout;
}

void Layout::attachTo(QWidget *widget) const
{
    TARNIX_ASSERT(widget, return );
    // A dialog keeps the style's margins around its content; pages that the host embeds
    // somewhere (still without a parent here), and nested layouts, have none.
    if (qobject_cast<QDialog *>(widget)) {
        const QStyle *style = widget->style();
        layout()->setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin),
                                     style->pixelMetric(QStyle::PM_LayoutTopMargin),
                                     style->pixelMetric(QStyle::PM_LayoutRightMargin),
                                     style->pixelMetric(QStyle::PM_LayoutBottomMargin));
    }
    // The widget becomes the owner of the layout and the parent of the widgets in it. QWidget
    // refuses a second layout, so it must not have one yet.
    widget->setLayout(layout());
}

QWidget *Layout::emerge() const
{
    // A plain QWidget is no dialog, so the layout keeps its zero margins.
    auto widget = new QWidget;
    attachTo(widget);
    return widget;
}

Column::Column(std::initializer_list<LayoutItem> items) : Layout(ColumnKind, items) { }

Row::Row(std::initializer_list<LayoutItem> items) : Layout(RowKind, items) { }

Form::Form(std::initializer_list<LayoutItem> items) : Layout(FormKind, items) { }

} // namespace Layouting
