/*
 * Builds widget layouts from nested brace lists and inspects the Qt layouts that come out. A list
 * becomes real either through emerge(), which gives a new parentless widget that the test owns, or
 * through attachTo(), which fills an existing one. The checks then walk rows, roles and items to
 * see how texts, widgets, aspects, line breaks, stretches and nested lists were placed. Widgets
 * made with new get their parent from the finished layout and are deleted with it.
 */
#include <host/aspects/aspects.h>
#include <host/widgets/infolabel.h>
#include <host/widgets/layoutbuilder.h>

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <memory>

using namespace Layouting;
using namespace Tarnix;

// Gives the text of a form cell. A cell that is empty, or holds something other than a QLabel,
// gives a marker text, so a comparison fails with a readable message instead of following a null
// pointer.
static QString labelText(QFormLayout *form, int row, QFormLayout::ItemRole role)
{
    QLayoutItem *item = form->itemAt(row, role);
    // widget() is null when the cell holds a nested layout or a spacer; qobject_cast passes that
    // null on.
    auto label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
    return label ? label->text() : QString("<no label>");
}

class tst_LayoutBuilder : public QObject
{
    Q_OBJECT

private slots:
    void formRows();
    void dialogColumn();
    void rowWithTextsAndStretch();
    void nestedLayoutsHaveNoMargins();
    void containerLayouterMakesOneRowPerAspect();
    void itemsAddedLater();
};

void tst_LayoutBuilder::formRows()
{
    auto combo = new QComboBox;
    auto state = new QLabel("running");
    auto first = new QPushButton("one");
    auto second = new QPushButton("two");
    auto wide = new QLabel("across the form");
    // Declared before the page, so it is destroyed after the widgets that were made for it.
    StringAspect user;
    user.setLabelText("User name:");
    user.setDisplayStyle(StringAspect::LineEditDisplay);

    // A br closes a row. Within a row the first text becomes the label and the rest goes to the
    // field column; an aspect brings its own label and field. The six breaks give five rows,
    // because the last one closes nothing.
    std::unique_ptr<QWidget> page(Form {
        "Distribution:", combo, br, user, br, QString("State:"), state, br, "Buttons:", first,
        second, br, wide, br,
        br, // an empty row is no row
    }
                                      .emerge());

    auto form = qobject_cast<QFormLayout *>(page->layout());
    QVERIFY(form);
    QCOMPARE(form->contentsMargins(), QMargins());
    QCOMPARE(form->rowCount(), 5);

    QCOMPARE(labelText(form, 0, QFormLayout::LabelRole), QString("Distribution:"));
    QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), combo);
    // The plain text became a QLabel whose buddy is the field, so a mnemonic in the text would
    // move the focus there.
    auto distributionLabel
        = qobject_cast<QLabel *>(form->itemAt(0, QFormLayout::LabelRole)->widget());
    QCOMPARE(distributionLabel->buddy(), combo);

    QCOMPARE(labelText(form, 1, QFormLayout::LabelRole), QString("User name:"));
    // The aspect made this widget itself; LineEditDisplay is what asks for an editable field.
    QVERIFY(qobject_cast<QLineEdit *>(form->itemAt(1, QFormLayout::FieldRole)->widget()));

    QCOMPARE(labelText(form, 2, QFormLayout::LabelRole), QString("State:"));
    QCOMPARE(form->itemAt(2, QFormLayout::FieldRole)->widget(), state);

    // Several fields share the field column of their row.
    QCOMPARE(labelText(form, 3, QFormLayout::LabelRole), QString("Buttons:"));
    // With two buttons the cell holds a nested layout rather than a widget, so layout() is
    // non-null here.
    QLayout *fields = form->itemAt(3, QFormLayout::FieldRole)->layout();
    QVERIFY(fields);
    QCOMPARE(fields->count(), 2);
    QCOMPARE(fields->itemAt(0)->widget(), first);
    QCOMPARE(fields->itemAt(1)->widget(), second);

    // A single item spans the row.
    QCOMPARE(form->itemAt(4, QFormLayout::SpanningRole)->widget(), wide);

    // Layouts are not widgets and cannot be parents of one, so even the button in the nested field
    // layout belongs directly to the page.
    for (QWidget *w : {static_cast<QWidget *>(combo), static_cast<QWidget *>(state),
                       static_cast<QWidget *>(first), static_cast<QWidget *>(wide)})
        QCOMPARE(w->parentWidget(), page.get());
}

void tst_LayoutBuilder::dialogColumn()
{
    // On the stack, and owner of the widgets below once the layout is attached, so they are not
    // deleted by hand.
    QDialog dialog;
    auto combo = new QComboBox;
    auto info = new InfoLabel("Asking...", InfoLabelType::Information);
    auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    // Sets the layout on the dialog that already exists, instead of making a new widget as
    // emerge() does.
    Column {
        Form {"Distribution:", combo, br},
        info,
        st,
        buttons,
    }
        .attachTo(&dialog);

    auto column = qobject_cast<QVBoxLayout *>(dialog.layout());
    QVERIFY(column);
    const QStyle *style = dialog.style();
    // A layout attached to a window keeps the margins of the style, in contrast to the zero
    // margins of an emerged page.
    QCOMPARE(column->contentsMargins(),
             QMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin),
                      style->pixelMetric(QStyle::PM_LayoutTopMargin),
                      style->pixelMetric(QStyle::PM_LayoutRightMargin),
                      style->pixelMetric(QStyle::PM_LayoutBottomMargin)));
    // Guards the comparison above: with a style whose margins are all zero it could not tell kept
    // margins from removed ones.
    QVERIFY(!column->contentsMargins().isNull());
    QCOMPARE(column->count(), 4);
    auto form = qobject_cast<QFormLayout *>(column->itemAt(0)->layout());
    QVERIFY(form);
    // The form inside the column adds no margins, or its contents would be indented against the
    // label and buttons below.
    QCOMPARE(form->contentsMargins(), QMargins());
    QCOMPARE(form->rowCount(), 1);
    QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget(), combo);
    QCOMPARE(column->itemAt(1)->widget(), info);
    // The stretch is a spacer with factor 1, which takes up spare height and keeps the buttons at
    // the bottom.
    QVERIFY(column->itemAt(2)->spacerItem());
    QCOMPARE(column->stretch(2), 1);
    QCOMPARE(column->itemAt(3)->widget(), buttons);
    // The combo box sits one level deeper, in the form, yet its parent is the dialog.
    QCOMPARE(combo->parentWidget(), &dialog);
    QCOMPARE(buttons->parentWidget(), &dialog);
}

void tst_LayoutBuilder::rowWithTextsAndStretch()
{
    auto button = new QPushButton("go");
    // Plain text in a row becomes a label of its own, in the order given. The items are the label,
    // the stretch, the button and the fixed space.
    std::unique_ptr<QWidget> widget(Row {"Left", st, button, br, Space {12}}.emerge());
    auto row = qobject_cast<QHBoxLayout *>(widget->layout());
    QVERIFY(row);
    QCOMPARE(row->count(), 4); // the line break adds nothing to a row
    auto text = qobject_cast<QLabel *>(row->itemAt(0)->widget());
    QVERIFY(text);
    QCOMPARE(text->text(), QString("Left"));
    QVERIFY(row->itemAt(1)->spacerItem());
    QCOMPARE(row->itemAt(2)->widget(), button);
    // In a horizontal layout the space counts as width.
    QCOMPARE(row->itemAt(3)->spacerItem()->sizeHint().width(), 12);
}

void tst_LayoutBuilder::nestedLayoutsHaveNoMargins()
{
    auto a = new QLabel("a");
    auto b = new QLabel("b");
    // Nests in both directions, a column in a row in a column, with a form beside it, to reach the
    // margins at each depth.
    std::unique_ptr<QWidget> widget(
        Column {Row {a, Column {b}}, Form {"x", new QLineEdit, st}}.emerge());
    auto column = widget->layout();
    QCOMPARE(column->count(), 2);
    // A page for the host to embed: no margins of its own, although it has no parent yet.
    QCOMPARE(column->contentsMargins(), QMargins());
    // A nested list is added as a layout, without a widget around it, so it is found through
    // layout() and not widget().
    QLayout *row = column->itemAt(0)->layout();
    QVERIFY(qobject_cast<QHBoxLayout *>(row));
    QCOMPARE(row->contentsMargins(), QMargins());
    QLayout *inner = row->itemAt(1)->layout();
    QVERIFY(qobject_cast<QVBoxLayout *>(inner));
    QCOMPARE(inner->contentsMargins(), QMargins());
    QCOMPARE(inner->itemAt(0)->widget(), b);

    // A stretch in a form is an expanding row of its own.
    auto form = qobject_cast<QFormLayout *>(column->itemAt(1)->layout());
    QVERIFY(form);
    // The label and its line edit make the first row. The stretch makes the second although no br
    // stands before it.
    QCOMPARE(form->rowCount(), 2);
    QLayoutItem *spacer = form->itemAt(1, QFormLayout::SpanningRole);
    QVERIFY(spacer && spacer->spacerItem());
    // Vertical, because rows of a form are stacked and spare height is what the stretch has to
    // absorb.
    QVERIFY(spacer->expandingDirections() & Qt::Vertical);
}

void tst_LayoutBuilder::containerLayouterMakesOneRowPerAspect()
{
    AspectContainer container;
    StringAspect distribution;
    // No display style is set on this aspect, and its value is expected below as label text, not
    // in an editable field.
    distribution.setLabelText("Distribution:");
    distribution.setValue("Ubuntu");
    BoolAspect keepPath;
    keepPath.setLabelText("Keep the Windows PATH:");
    // Puts the text in the label column of the form, where the last check looks for it.
    keepPath.setLabelPlacement(BoolAspect::LabelPlacement::InExtraLabel);
    container.registerAspect(&distribution);
    container.registerAspect(&keepPath);

    // The container gives a layout description that still has to be turned into a widget.
    std::unique_ptr<QWidget> page(container.layouter().emerge());
    auto form = qobject_cast<QFormLayout *>(page->layout());
    QVERIFY(form);
    // The test adds no line breaks; the container separates its aspects by itself, in the order
    // they were registered.
    QCOMPARE(form->rowCount(), 2);
    QCOMPARE(labelText(form, 0, QFormLayout::LabelRole), QString("Distribution:"));
    QCOMPARE(labelText(form, 0, QFormLayout::FieldRole), QString("Ubuntu"));
    QCOMPARE(labelText(form, 1, QFormLayout::LabelRole), QString("Keep the Windows PATH:"));
}

void tst_LayoutBuilder::itemsAddedLater()
{
    // The closing br ends the first row, so what is added later starts a new one.
    Form form {"First:", new QLineEdit, br};
    // The text and the widget come in separate calls but still pair up as label and field of one
    // row, which stays open until the layout is made.
    form.addItem("Second:");
    form.addItem(new QLineEdit);
    // Finished when the layout is taken, without a closing line break.
    std::unique_ptr<QWidget> page(form.emerge());
    auto layout = qobject_cast<QFormLayout *>(page->layout());
    QCOMPARE(layout->rowCount(), 2);
    QCOMPARE(labelText(layout, 1, QFormLayout::LabelRole), QString("Second:"));
}

// Widgets need a full QApplication, which the guiless variant does not create.
QTEST_MAIN(tst_LayoutBuilder)

#include "tst_layoutbuilder.moc"
