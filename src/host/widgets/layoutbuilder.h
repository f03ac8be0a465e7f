// Declarative layouts: nested Column, Row and Form objects whose items are widgets, layouts,
// label texts, aspects (their form row), line breaks and stretches.
//
//     using namespace Layouting;
//     Column { Form { Tr::tr("Name:"), edit, br, aspect, br }, info, st, buttons
//     }.attachTo(&dialog);
//
// The namespace is the global Layouting, so that "using namespace Layouting" works from any
// namespace. Layouts have no margins, except the outermost one of a dialog, which keeps the
// style's. In a Form, the items up to a br make one row: the first is
// the label column and the rest the field (several fields share a row); a single item spans both
// columns, except after an empty item, which leaves the label column free.
#pragma once

#include <host/tarnixhost_global.h>

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

QT_BEGIN_NAMESPACE
class QLayout;
class QWidget;
QT_END_NAMESPACE

namespace Tarnix {
class BaseAspect;
}

namespace Layouting {

class Layout;

// Ends a row in a Form; ignored in Column and Row.
struct Break
{
};
inline constexpr Break br {};

// Stretch in Column and Row; in a Form, an expanding row.
struct Stretch
{
    int factor = 1;
};
inline constexpr Stretch st {};

// Fixed space in Column and Row (pixels).
struct Space
{
    int size = 0;
};

// An item does its part when the layout it is given to takes it.
class TARNIX_HOST_EXPORT LayoutItem
{
public:
    LayoutItem(); // an empty cell
    LayoutItem(QWidget *widget);
    LayoutItem(QLayout *layout);
    LayoutItem(const QString &text);
    LayoutItem(const char *text);
    LayoutItem(Tarnix::BaseAspect &aspect);
    LayoutItem(Tarnix::BaseAspect *aspect);
    LayoutItem(const Layout &nested);
    LayoutItem(Break);
    LayoutItem(Stretch stretch);
    LayoutItem(Space space);

    // Anything that adds its own items to the layout.
    static LayoutItem fromFunction(const std::function<void(Layout &)> &addTo);

    void addTo(Layout &layout) const;

private:
    std::function<void(Layout &)> m_addTo;
};

class TARNIX_HOST_EXPORT Layout
{
public:
    enum Kind { ColumnKind, RowKind, FormKind };

    Layout(Kind kind, std::initializer_list<LayoutItem> items = {});
    ~Layout();

    Kind kind() const;

    void addItem(const LayoutItem &item);
    void addItems(std::initializer_list<LayoutItem> items);

    // The building blocks of the items.
    void addWidget(QWidget *widget);
    void addLayout(QLayout *layout);
    void addText(const QString &text);
    void addEmptyCell();
    void addBreak();
    void addStretch(int factor = 1);
    void addSpacing(int size);

    // The finished layout; it belongs to the widget or layout that takes it.
    QLayout *layout() const;
    void attachTo(QWidget *widget) const;
    // A new widget holding the layout; the caller owns it.
    QWidget *emerge() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

class TARNIX_HOST_EXPORT Column : public Layout
{
public:
    Column(std::initializer_list<LayoutItem> items = {});
};

class TARNIX_HOST_EXPORT Row : public Layout
{
public:
    Row(std::initializer_list<LayoutItem> items = {});
};

class TARNIX_HOST_EXPORT Form : public Layout
{
public:
    Form(std::initializer_list<LayoutItem> items = {});
};

} // namespace Layouting
