/*
 * Checks that a setting keeps its applied value apart from a pending volatile one, and that
 * signals, stored maps and form editors stay consistent with both. The first group of tests runs
 * three kinds of aspect through the same code: a table of function objects, passed as a test
 * column, hides the concrete type behind BaseAspect and QVariant. The other tests use the concrete
 * classes directly, for port list parsing, for containers and for editors in widget pages that are
 * built but not shown. Qt Test runs a slot with a _data companion once per row. Each test creates
 * its own objects, so none depends on another having run.
 */
#include <host/aspects/aspects.h>
#include <host/widgets/layoutbuilder.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <memory>

using namespace Tarnix;

// One kind of aspect driven through QVariant, so that the same table covers every kind.
struct AspectKind
{
    // Returns a raw owning pointer; the tests put it into a unique_ptr at once.
    std::function<BaseAspect *()> make;
    std::function<void(BaseAspect *, const QVariant &, Announcement)> setValue;
    std::function<void(BaseAspect *, const QVariant &)> setVolatileValue;
    std::function<void(BaseAspect *, const QVariant &)> setDefaultValue;
    // The two getters wrap their result in the same QVariant type that the rows use, so QCOMPARE
    // can hold it against a row's value directly.
    std::function<QVariant(BaseAspect *)> value;
    std::function<QVariant(BaseAspect *)> volatileValue;
};
// Needed for addColumn and QFETCH, which carry column values through Qt's metatype system.
Q_DECLARE_METATYPE(AspectKind)

static AspectKind stringKind()
{
    // The lambdas fill AspectKind by position. setVolatileValue and setDefaultValue have the same
    // signature, as do the two getters, so a swapped pair would still compile. The casts are
    // unchecked: hand these functions only an aspect that came from this kind's own make.
    return {[] { return new StringAspect; },
            [](BaseAspect *a, const QVariant &v, Announcement n) {
                static_cast<StringAspect *>(a)->setValue(v.toString(), n);
            },
            [](BaseAspect *a, const QVariant &v) {
                static_cast<StringAspect *>(a)->setVolatileValue(v.toString());
            },
            [](BaseAspect *a, const QVariant &v) {
                static_cast<StringAspect *>(a)->setDefaultValue(v.toString());
            },
            [](BaseAspect *a) { return QVariant(static_cast<StringAspect *>(a)->value()); },
            [](BaseAspect *a) {
                return QVariant(static_cast<StringAspect *>(a)->volatileValue());
            }};
}

static AspectKind boolKind()
{
    return {[] { return new BoolAspect; },
            [](BaseAspect *a, const QVariant &v, Announcement n) {
                static_cast<BoolAspect *>(a)->setValue(v.toBool(), n);
            },
            [](BaseAspect *a, const QVariant &v) {
                static_cast<BoolAspect *>(a)->setVolatileValue(v.toBool());
            },
            [](BaseAspect *a, const QVariant &v) {
                static_cast<BoolAspect *>(a)->setDefaultValue(v.toBool());
            },
            [](BaseAspect *a) { return QVariant(static_cast<BoolAspect *>(a)->value()); },
            [](BaseAspect *a) {
                return QVariant(static_cast<BoolAspect *>(a)->volatileValue());
            }};
}

static AspectKind portListKind()
{
    // Port lists travel as text, so every call also goes through fromString or toString. Row
    // values therefore have to be in the form toString produces: " 22" would come back as "22" and
    // fail the comparison.
    return {
        [] { return new PortListAspect; },
        [](BaseAspect *a, const QVariant &v, Announcement n) {
            static_cast<PortListAspect *>(a)->setValue(PortList::fromString(v.toString()), n);
        },
        [](BaseAspect *a, const QVariant &v) {
            static_cast<PortListAspect *>(a)->setVolatileValue(PortList::fromString(v.toString()));
        },
        [](BaseAspect *a, const QVariant &v) {
            static_cast<PortListAspect *>(a)->setDefaultValue(PortList::fromString(v.toString()));
        },
        [](BaseAspect *a) {
            return QVariant(static_cast<PortListAspect *>(a)->value().toString());
        },
        [](BaseAspect *a) {
            return QVariant(static_cast<PortListAspect *>(a)->volatileValue().toString());
        }};
}

// Shared by the three generic tests. Within a row, first and second have to differ, because the
// tests count signals on the step from one to the other and tell a default (first) from a stored
// value (second).
static void addKindRows()
{
    QTest::addColumn<AspectKind>("kind");
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("second");
    QTest::newRow("string") << stringKind() << QVariant("alpha") << QVariant("beta gamma");
    QTest::newRow("bool") << boolKind() << QVariant(false) << QVariant(true);
    QTest::newRow("port list") << portListKind() << QVariant("10000-10100")
                               << QVariant("22,8000-8002");
}

// Searches all descendants, not just direct children. Zero matches and several matches both give
// null, so a QVERIFY on the result also checks that the page holds exactly one such widget.
template<typename W>
static W *onlyChild(QWidget *parent)
{
    const QList<W *> found = parent->findChildren<W *>();
    return found.size() == 1 ? found.first() : nullptr;
}

class tst_Aspects : public QObject
{
    Q_OBJECT

private slots:
    void volatileVersusApplied_data() { addKindRows(); }
    void volatileVersusApplied();
    void setValueWithoutAnnouncement_data() { addKindRows(); }
    void setValueWithoutAnnouncement();
    void mapRoundTrip_data() { addKindRows(); }
    void mapRoundTrip();
    void aspectWithoutKeyIsNotStored();

    void portListParse_data();
    void portListParse();
    void portListTakesPortsInOrder();
    void storedPortListThatDoesNotParseGivesDefault();

    void containerAppliesAndSignals();
    void containerMapRoundTrip();

    void lineEditChangesVolatileValueAtOnce();
    void checkBoxChangesVolatileValueAtOnce();
    void portListEditorKeepsLastCompleteList();
    void textEditChangesVolatileValue();
    void editorsFollowVolatileValue();

    void stringDisplayStyles_data();
    void stringDisplayStyles();
    void readOnlyEditors();
    void boolLabelPlacement_data();
    void boolLabelPlacement();
};

// Follows one aspect through edit, apply, edit and cancel. An edit moves only the volatile value
// and reports volatileValueChanged; apply copies it to the applied value and reports changed;
// cancel puts the applied value back into the volatile one.
void tst_Aspects::volatileVersusApplied()
{
    QFETCH(AspectKind, kind);
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);

    std::unique_ptr<BaseAspect> aspect(kind.make());
    kind.setValue(aspect.get(), first, Announcement::DoEmit);
    // The spies are created after the starting value is set, so that its signals do not enter the
    // counts below.
    QSignalSpy changed(aspect.get(), &BaseAspect::changed);
    QSignalSpy volatileChanged(aspect.get(), &BaseAspect::volatileValueChanged);

    kind.setVolatileValue(aspect.get(), second);
    QCOMPARE(volatileChanged.count(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(kind.value(aspect.get()), first);
    QCOMPARE(kind.volatileValue(aspect.get()), second);
    QVERIFY(aspect->isDirty());

    // The same volatile value again is no change.
    kind.setVolatileValue(aspect.get(), second);
    QCOMPARE(volatileChanged.count(), 1);

    aspect->apply();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(kind.value(aspect.get()), second);
    QVERIFY(!aspect->isDirty());

    // Nothing to apply: no signal.
    aspect->apply();
    QCOMPARE(changed.count(), 1);

    kind.setVolatileValue(aspect.get(), first);
    QVERIFY(aspect->isDirty());
    aspect->cancel();
    // One signal for the first edit to second, one for the edit back to first, and one for cancel,
    // which restores second. The repeated edit and the two apply calls add none.
    QCOMPARE(volatileChanged.count(), 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(kind.volatileValue(aspect.get()), second);
    QCOMPARE(kind.value(aspect.get()), second);
    QVERIFY(!aspect->isDirty());
}

// NoEmit has to move the applied and the volatile value together while both signals stay silent.
void tst_Aspects::setValueWithoutAnnouncement()
{
    QFETCH(AspectKind, kind);
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);

    std::unique_ptr<BaseAspect> aspect(kind.make());
    kind.setValue(aspect.get(), first, Announcement::NoEmit);
    QSignalSpy changed(aspect.get(), &BaseAspect::changed);
    QSignalSpy volatileChanged(aspect.get(), &BaseAspect::volatileValueChanged);

    kind.setValue(aspect.get(), second, Announcement::NoEmit);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(volatileChanged.count(), 0);
    QCOMPARE(kind.value(aspect.get()), second);
    QCOMPARE(kind.volatileValue(aspect.get()), second);

    // The aspect holds second at this point, so going to first is a real change and gives exactly
    // one signal of each kind.
    kind.setValue(aspect.get(), first, Announcement::DoEmit);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(volatileChanged.count(), 1);
}

// Writes an aspect to a map and reads it into a fresh one with the same key and default. The
// stored value differs from the default, so a reader that ignored the map would end up with first
// and fail.
void tst_Aspects::mapRoundTrip()
{
    QFETCH(AspectKind, kind);
    QFETCH(QVariant, first);
    QFETCH(QVariant, second);

    std::unique_ptr<BaseAspect> written(kind.make());
    written->setSettingsKey("Setting");
    kind.setDefaultValue(written.get(), first);
    kind.setValue(written.get(), second, Announcement::DoEmit);
    Store map;
    written->toMap(map);
    QVERIFY(map.contains("Setting"));

    std::unique_ptr<BaseAspect> read(kind.make());
    read->setSettingsKey("Setting");
    kind.setDefaultValue(read.get(), first);
    read->fromMap(map);
    QCOMPARE(kind.value(read.get()), second);
    QCOMPARE(kind.volatileValue(read.get()), second);
    // Loading sets the applied and the volatile value alike, so a freshly read aspect has nothing
    // left to apply.
    QVERIFY(!read->isDirty());

    // A map without the key gives the default back, also over an edited value.
    kind.setVolatileValue(read.get(), second);
    // The unrelated entry shows that the lookup goes by key and that a map which is not empty can
    // still lead to the default.
    read->fromMap(Store {{"Other", QVariant(1)}});
    QCOMPARE(kind.value(read.get()), first);
    QCOMPARE(kind.volatileValue(read.get()), first);
}

// Without a settings key an aspect takes no part in storage: toMap adds nothing, and fromMap
// leaves the current value alone instead of resetting it to the default.
void tst_Aspects::aspectWithoutKeyIsNotStored()
{
    StringAspect aspect;
    aspect.setValue("kept");
    Store map;
    aspect.toMap(map);
    QVERIFY(map.isEmpty());
    aspect.fromMap(Store {{"", QVariant("other")}});
    QCOMPARE(aspect.value(), QString("kept"));
}

void tst_Aspects::portListParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Number of single ports, not of items: "1,3-5" stands for 1, 3, 4 and 5, so 4, and
    // 10000-10100 includes both ends, so 101. For invalid rows count and normalized are only
    // fillers that the test does not read.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("normalized");

    QTest::newRow("range") << "10000-10100" << true << 101 << "10000-10100";
    QTest::newRow("single port") << "22" << true << 1 << "22";
    QTest::newRow("mixed") << "1,3-5" << true << 4 << "1,3-5";
    QTest::newRow("blanks around items") << " 1 , 3 - 5 " << true << 4 << "1,3-5";
    // A range whose ends are equal collapses to the single port when written out.
    QTest::newRow("range of one") << "7-7" << true << 1 << "7";
    // Text with no items at all is a valid list of no ports, while an empty item beside a comma,
    // as in "1,,2" or "1,", is an error.
    QTest::newRow("empty") << "" << true << 0 << "";
    QTest::newRow("blank") << "   " << true << 0 << "";
    QTest::newRow("highest port") << "65535" << true << 1 << "65535";
    QTest::newRow("letters") << "abc" << false << 0 << "";
    QTest::newRow("empty item") << "1,,2" << false << 0 << "";
    QTest::newRow("trailing comma") << "1," << false << 0 << "";
    QTest::newRow("open range") << "10000-" << false << 0 << "";
    QTest::newRow("backwards range") << "5-3" << false << 0 << "";
    QTest::newRow("port too high") << "65536" << false << 0 << "";
    // Numerically this is 1, yet it has to be refused, so checking the value against the port
    // range is not enough.
    QTest::newRow("many digits") << "0000000000000000001" << false << 0 << "";
    QTest::newRow("negative") << "-1" << false << 0 << "";
    // The leading 1 is a valid port, but the text has to fail as a whole rather than give a list
    // of what could be read.
    QTest::newRow("shell meta") << "1;rm -rf /" << false << 0 << "";
}

void tst_Aspects::portListParse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, count);
    QFETCH(QString, normalized);

    const Result<PortList> list = PortList::parse(text);
    QCOMPARE(list.has_value(), valid);
    if (!valid) {
        // The message has to quote the rejected input.
        QVERIFY(list.error().contains(text));
        // fromString turns bad text into an empty list, the same result as for empty text. Only
        // parse tells the two apart.
        QVERIFY(PortList::fromString(text).isEmpty());
        return;
    }
    QCOMPARE(list->count(), count);
    QCOMPARE(list->toString(), normalized);
    // The normalized text has to parse back to an equal list, which is what makes it fit for
    // storage.
    QCOMPARE(PortList::fromString(list->toString()), *list);
}

// getNext consumes the list from the front, in the order in which the items were written and not
// sorted by number: 8000 and 8001 come before 22. An exhausted list gives -1.
void tst_Aspects::portListTakesPortsInOrder()
{
    PortList list = PortList::fromString("8000-8001,22");
    QVERIFY(list.contains(8001));
    QVERIFY(!list.contains(8002));
    QList<int> taken;
    while (list.hasMore())
        taken.append(list.getNext());
    QCOMPARE(taken, (QList<int> {8000, 8001, 22}));
    QCOMPARE(list.getNext(), -1);
    QCOMPARE(list.count(), 0);
}

// Stored text that cannot be parsed has to lead to the default, neither to the previous value 1-2
// nor to the empty list that fromString gives for such text.
void tst_Aspects::storedPortListThatDoesNotParseGivesDefault()
{
    PortListAspect aspect;
    aspect.setSettingsKey("Ports");
    aspect.setDefaultValue(PortList::fromString("10000-10100"));
    aspect.setValue(PortList::fromString("1-2"));
    aspect.fromMap(Store {{"Ports", QVariant("edited by hand, badly")}});
    QCOMPARE(aspect.value().toString(), QString("10000-10100"));
}

// A container passes on the signals of its aspects and applies or cancels them together. The
// applied signal comes with every apply, changed only when some value really moved.
void tst_Aspects::containerAppliesAndSignals()
{
    AspectContainer container;
    StringAspect name;
    BoolAspect flag;
    container.registerAspect(&name);
    container.registerAspect(&flag);
    QCOMPARE(container.aspects(), (QList<BaseAspect *> {&name, &flag}));

    QSignalSpy applied(&container, &AspectContainer::applied);
    QSignalSpy changed(&container, &AspectContainer::changed);
    QSignalSpy volatileChanged(&container, &BaseAspect::volatileValueChanged);

    // Applied also when nothing changed: devices reset on every apply.
    container.apply();
    QCOMPARE(applied.count(), 1);
    QCOMPARE(changed.count(), 0);

    name.setVolatileValue("new");
    flag.setVolatileValue(true);
    // The container repeats each aspect's own signal, so two edited aspects give two.
    QCOMPARE(volatileChanged.count(), 2);
    QVERIFY(container.isDirty());

    container.apply();
    QCOMPARE(applied.count(), 2);
    QCOMPARE(changed.count(), 1); // once for both aspects
    QCOMPARE(name.value(), QString("new"));
    QVERIFY(flag.value());
    QVERIFY(!container.isDirty());

    name.setVolatileValue("edited");
    container.cancel();
    QCOMPARE(name.volatileValue(), QString("new"));
    QVERIFY(!container.isDirty());

    // A value set directly still tells the container.
    flag.setValue(false);
    // The flag became true in the apply above, so false is a real change. It raises the count from
    // 1 to 2; the cancel in between added nothing.
    QCOMPARE(changed.count(), 2);
}

void tst_Aspects::containerMapRoundTrip()
{
    // Both containers get the same keys and the same default, so any difference after reading
    // comes from the round trip itself.
    const auto fill = [](AspectContainer &c, StringAspect &s, BoolAspect &b, PortListAspect &p) {
        s.setSettingsKey("Name");
        b.setSettingsKey("Flag");
        p.setSettingsKey("Ports");
        p.setDefaultValue(PortList::fromString("1-10"));
        c.registerAspect(&s);
        c.registerAspect(&b);
        c.registerAspect(&p);
    };
    AspectContainer written;
    StringAspect name;
    BoolAspect flag;
    PortListAspect ports;
    fill(written, name, flag, ports);
    // Quotes, a comma, blanks and a newline have to survive unchanged.
    name.setValue("with \"quotes\", blanks\nand a newline");
    flag.setValue(true);
    ports.setValue(PortList::fromString("5,7-8"));
    Store map;
    written.toMap(map);
    // The keys are expected in alphabetical order, although the aspects were registered as Name,
    // Flag, Ports.
    QCOMPARE(map.keys(), (QList<Key> {"Flag", "Name", "Ports"}));

    AspectContainer read;
    StringAspect readName;
    BoolAspect readFlag;
    PortListAspect readPorts;
    fill(read, readName, readFlag, readPorts);
    read.fromMap(map);
    QCOMPARE(readName.value(), name.value());
    QCOMPARE(readFlag.value(), true);
    QCOMPARE(readPorts.value(), ports.value());
}

void tst_Aspects::lineEditChangesVolatileValueAtOnce()
{
    StringAspect aspect;
    aspect.setLabelText("User name:");
    aspect.setDisplayStyle(StringAspect::LineEditDisplay);
    aspect.setValue("root");
    QSignalSpy volatileChanged(&aspect, &BaseAspect::volatileValueChanged);
    QSignalSpy changed(&aspect, &BaseAspect::changed);

    // The page is declared after the aspect and is therefore destroyed before it.
    std::unique_ptr<QWidget> page(Layouting::Form {aspect, Layouting::br}.emerge());
    auto edit = onlyChild<QLineEdit>(page.get());
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("root"));

    // With everything selected, the first key replaces "root" and the value runs through "t", "tu"
    // and "tux". That makes the three signals counted below.
    edit->selectAll();
    QTest::keyClicks(edit, "tux");
    QCOMPARE(aspect.volatileValue(), QString("tux"));
    QCOMPARE(volatileChanged.count(), 3); // one per key
    QCOMPARE(aspect.value(), QString("root"));
    QCOMPARE(changed.count(), 0);

    aspect.apply();
    QCOMPARE(aspect.value(), QString("tux"));
    QCOMPARE(changed.count(), 1);
}

// A click has to reach the volatile value without any further step, while the applied value waits
// for apply.
void tst_Aspects::checkBoxChangesVolatileValueAtOnce()
{
    BoolAspect aspect;
    aspect.setLabelText("Keep it:");
    QSignalSpy volatileChanged(&aspect, &BaseAspect::volatileValueChanged);

    std::unique_ptr<QWidget> page(Layouting::Form {aspect, Layouting::br}.emerge());
    auto box = onlyChild<QCheckBox>(page.get());
    QVERIFY(box);
    QVERIFY(!box->isChecked());

    box->click();
    QVERIFY(aspect.volatileValue());
    QVERIFY(!aspect.value());
    QCOMPARE(volatileChanged.count(), 1);
    aspect.apply();
    QVERIFY(aspect.value());
}

// While typing, the text is often not a complete list. The volatile value then stays at the last
// list that parsed, and the editor's tool tip carries the parse error.
void tst_Aspects::portListEditorKeepsLastCompleteList()
{
    PortListAspect aspect;
    aspect.setDefaultValue(PortList::fromString("10000-10100"));
    std::unique_ptr<QWidget> page(Layouting::Form {aspect, Layouting::br}.emerge());
    auto edit = onlyChild<QLineEdit>(page.get());
    QVERIFY(edit);
    // No value was set, so the editor shows the default.
    QCOMPARE(edit->text(), QString("10000-10100"));

    edit->clear();
    // Cleared text is a valid empty list, so it is taken over and the old range does not linger.
    QVERIFY(aspect.volatileValue().isEmpty());
    QTest::keyClicks(edit, "20-");
    // "2" and "20" both parse and are taken over; "20-" does not, so 20 stays. The validator must
    // still let the dash through, or no range could ever be typed.
    QCOMPARE(aspect.volatileValue().toString(), QString("20"));
    QVERIFY(edit->toolTip().contains("\"20-\" is not a valid port list"));
    QTest::keyClicks(edit, "22");
    // On the way "20-2" is a backwards range and is skipped, so the value goes from 20 straight to
    // 20-22.
    QCOMPARE(aspect.volatileValue().toString(), QString("20-22"));
    // The validator refuses what can never become a port list.
    QTest::keyClicks(edit, "x");
    QCOMPARE(edit->text(), QString("20-22"));
}

void tst_Aspects::textEditChangesVolatileValue()
{
    StringAspect aspect;
    aspect.setDisplayStyle(StringAspect::TextEditDisplay);
    std::unique_ptr<QWidget> page(Layouting::Column {aspect}.emerge());
    auto edit = onlyChild<QTextEdit>(page.get());
    QVERIFY(edit);
    QTest::keyClicks(edit, "two");
    // The Return key has to arrive in the value as a plain newline character.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, "lines");
    QCOMPARE(aspect.volatileValue(), QString("two\nlines"));
}

void tst_Aspects::editorsFollowVolatileValue()
{
    StringAspect aspect;
    aspect.setDisplayStyle(StringAspect::LineEditDisplay);
    aspect.setValue("start");
    // Two pages on the same aspect.
    std::unique_ptr<QWidget> one(Layouting::Form {aspect}.emerge());
    std::unique_ptr<QWidget> two(Layouting::Form {aspect}.emerge());
    auto editOne = onlyChild<QLineEdit>(one.get());
    auto editTwo = onlyChild<QLineEdit>(two.get());
    QVERIFY(editOne && editTwo);

    // The text goes from the first editor into the volatile value and from there into the second
    // editor. The applied value stays "start", which is what cancel brings back to both.
    QTest::keyClicks(editOne, "!");
    QCOMPARE(editTwo->text(), QString("start!"));

    aspect.cancel();
    QCOMPARE(editOne->text(), QString("start"));
    QCOMPARE(editTwo->text(), QString("start"));

    aspect.setValue("set");
    // setValue moves the volatile value too, so open editors show the new text without being
    // rebuilt.
    QCOMPARE(editOne->text(), QString("set"));

    // A destroyed page does no harm.
    one.reset();
    aspect.setVolatileValue("later");
    QCOMPARE(editTwo->text(), QString("later"));
}

void tst_Aspects::stringDisplayStyles_data()
{
    // The enum is passed as int and cast back in the test, so it needs no metatype declaration of
    // its own.
    QTest::addColumn<int>("style");
    // Compared with the exact class name from the meta object, namespace included, so a subclass
    // with its own meta object would not match.
    QTest::addColumn<QString>("editorClass");
    QTest::addColumn<bool>("showsPlaceholder");
    QTest::newRow("label") << int(StringAspect::LabelDisplay) << "Tarnix::ElidingLabel" << false;
    QTest::newRow("line edit") << int(StringAspect::LineEditDisplay) << "QLineEdit" << true;
    QTest::newRow("text edit") << int(StringAspect::TextEditDisplay) << "QTextEdit" << true;
    QTest::newRow("password") << int(StringAspect::PasswordLineEditDisplay) << "QLineEdit" << true;
}

void tst_Aspects::stringDisplayStyles()
{
    QFETCH(int, style);
    QFETCH(QString, editorClass);
    QFETCH(bool, showsPlaceholder);

    StringAspect aspect;
    aspect.setLabelText("Automount root:");
    aspect.setDisplayStyle(StringAspect::DisplayStyle(style));
    aspect.setPlaceHolderText("/mnt");
    aspect.setValue("/media");

    std::unique_ptr<QWidget> page(Layouting::Form {aspect, Layouting::br}.emerge());
    auto form = qobject_cast<QFormLayout *>(page->layout());
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 1);
    auto label = qobject_cast<QLabel *>(form->itemAt(0, QFormLayout::LabelRole)->widget());
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Automount root:"));
    QWidget *editor = form->itemAt(0, QFormLayout::FieldRole)->widget();
    QVERIFY(editor);
    QCOMPARE(QString(editor->metaObject()->className()), editorClass);
    // The buddy link lets a mnemonic in the label move the focus to the editor.
    QCOMPARE(label->buddy(), editor);

    if (auto edit = qobject_cast<QLineEdit *>(editor)) {
        QCOMPARE(edit->text(), QString("/media"));
        QCOMPARE(edit->placeholderText(), QString("/mnt"));
        // Both sides are booleans: the echo mode has to be Password for the password style and
        // must not be for the plain line edit.
        QCOMPARE(edit->echoMode() == QLineEdit::Password,
                 style == StringAspect::PasswordLineEditDisplay);
    } else if (auto textEdit = qobject_cast<QTextEdit *>(editor)) {
        QCOMPARE(textEdit->toPlainText(), QString("/media"));
        QCOMPARE(textEdit->placeholderText(), QString("/mnt"));
    } else {
        // Only the label style gets here. It is read through its QLabel base and has no
        // placeholder to check.
        QCOMPARE(qobject_cast<QLabel *>(editor)->text(), QString("/media"));
        QVERIFY(!showsPlaceholder);
    }
}

// Read-only is switched on after the page was built, so it has to reach editors that already
// exist. QCheckBox has no read-only mode, so the box is disabled instead.
void tst_Aspects::readOnlyEditors()
{
    StringAspect text;
    text.setDisplayStyle(StringAspect::LineEditDisplay);
    BoolAspect flag;
    std::unique_ptr<QWidget> page(Layouting::Form {text, Layouting::br, flag}.emerge());
    auto edit = onlyChild<QLineEdit>(page.get());
    auto box = onlyChild<QCheckBox>(page.get());
    QVERIFY(edit && box);
    QVERIFY(!edit->isReadOnly());

    text.setReadOnly(true);
    flag.setReadOnly(true);
    QVERIFY(text.isReadOnly());
    QVERIFY(edit->isReadOnly());
    QVERIFY(!box->isEnabled());
    // The keys are sent to the line edit regardless; it has to ignore them, which leaves the
    // volatile value empty.
    QTest::keyClicks(edit, "typed");
    QCOMPARE(text.volatileValue(), QString());
}

void tst_Aspects::boolLabelPlacement_data()
{
    QTest::addColumn<int>("placement");
    QTest::addColumn<QString>("labelColumn"); // "-" for an empty label column
    QTest::addColumn<QString>("checkBoxText");
    // True when the check box takes the whole row instead of only the field column. This is all
    // that tells the first two rows apart, as both put the text on the box and leave the label
    // column empty.
    QTest::addColumn<bool>("spans");
    QTest::newRow("at check box") << int(BoolAspect::LabelPlacement::AtCheckBox) << "-"
                                  << "Keep the Windows PATH:" << false;
    QTest::newRow("compact") << int(BoolAspect::LabelPlacement::Compact) << "-"
                             << "Keep the Windows PATH:" << true;
    QTest::newRow("in extra label")
        << int(BoolAspect::LabelPlacement::InExtraLabel) << "Keep the Windows PATH:"
        << "" << false;
}

void tst_Aspects::boolLabelPlacement()
{
    QFETCH(int, placement);
    QFETCH(QString, labelColumn);
    QFETCH(QString, checkBoxText);
    QFETCH(bool, spans);

    BoolAspect aspect;
    aspect.setLabelText("Keep the Windows PATH:");
    aspect.setLabelPlacement(BoolAspect::LabelPlacement(placement));
    std::unique_ptr<QWidget> page(Layouting::Form {aspect, Layouting::br}.emerge());
    auto form = qobject_cast<QFormLayout *>(page->layout());
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 1);

    QLayoutItem *labelItem = form->itemAt(0, QFormLayout::LabelRole);
    if (labelColumn == "-") {
        // itemAt returns null for a cell without an item, so this rules out even an empty label
        // widget.
        QVERIFY(!labelItem);
    } else {
        QVERIFY(labelItem);
        QCOMPARE(qobject_cast<QLabel *>(labelItem->widget())->text(), labelColumn);
    }
    // QFormLayout returns an item for SpanningRole only if it really covers the full row, so a box
    // placed in the field column alone would give null here.
    QLayoutItem *boxItem
        = form->itemAt(0, spans ? QFormLayout::SpanningRole : QFormLayout::FieldRole);
    QVERIFY(boxItem);
    auto box = qobject_cast<QCheckBox *>(boxItem->widget());
    QVERIFY(box);
    QCOMPARE(box->text(), checkBoxText);
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_Aspects)

#include "tst_aspects.moc"
