/*
 * Checks a type that holds either a value or an error text: chaining steps onto it, reading a
 * value it lacks, and carrying values that can only be moved. A table drives the chaining test; a
 * row names the step, the input, whether the callback must run, and the expected value and error.
 * Small helpers build the input, and a shared lambda compares the outcome. The rule behind the
 * error rows is that an error skips the callback and comes out with its text unchanged.
 */
#include <host/result.h>

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Tarnix;

class tst_Result : public QObject
{
    Q_OBJECT

private slots:
    void combinators_data();
    void combinators();
    void valueOfAnError();
    void movesTheValue();
};

// Value and error are both plain text here, so the ResultError wrapper is what marks the second
// case; returning the bare string makes a value.
static Result<QString> input(bool isError, const QString &text)
{
    if (isError)
        return ResultError(text);
    return text;
}

// On success the text is dropped, since there is no value to hold it.
static Result<> voidInput(bool isError, const QString &text)
{
    if (isError)
        return ResultError(text);
    return ResultOk;
}

// A step that can fail by itself: "42" gives 42, while "x" gives the error "not a number: x".
// Empty text fails too and leaves nothing after the colon.
static Result<int> toNumber(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok)
        return ResultError("not a number: " + text);
    return number;
}

void tst_Result::combinators_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("inputIsError");
    QTest::addColumn<QString>("inputText"); // the value, or the error text
    QTest::addColumn<bool>("called");
    // Compared through value_or(0), so 0 stands in rows that end in an error. The "transform void"
    // step has no value and does not compare this column.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("error"); // empty for a value

    QTest::newRow("transform value") << "transform" << false << "abc" << true << 3 << "";
    // An empty string is still a value: the callback runs and returns size 0. The called column is
    // what tells this 0 from the fallback 0 of an error.
    QTest::newRow("transform empty value") << "transform" << false << "" << true << 0 << "";
    QTest::newRow("transform error") << "transform" << true << "boom" << false << 0 << "boom";
    QTest::newRow("transform to void") << "transform void" << false << "abc" << true << 0 << "";
    QTest::newRow("transform to void, error")
        << "transform void" << true << "boom" << false << 0 << "boom";
    QTest::newRow("and_then value") << "and_then" << false << "42" << true << 42 << "";
    QTest::newRow("and_then gives error")
        << "and_then" << false << "x" << true << 0 << "not a number: x";
    QTest::newRow("and_then error") << "and_then" << true << "boom" << false << 0 << "boom";
    QTest::newRow("void transform") << "void transform" << false << "" << true << 7 << "";
    QTest::newRow("void transform error")
        << "void transform" << true << "boom" << false << 0 << "boom";
    // The input succeeds but carries no text, so the callback converts the row's empty inputText
    // itself and its failure becomes the result.
    QTest::newRow("void and_then") << "void and_then" << false << "" << true << 0
                                   << "not a number: ";
    QTest::newRow("void and_then error") << "void and_then" << true << "boom" << false << 0
                                         << "boom";
}

void tst_Result::combinators()
{
    QFETCH(QString, step);
    QFETCH(bool, inputIsError);
    QFETCH(QString, inputText);
    QFETCH(bool, called);
    QFETCH(int, value);
    QFETCH(QString, error);

    bool wasCalled = false;
    // A failing QCOMPARE in here leaves just the lambda; the test function goes on to its own
    // comparison of the value.
    auto check = [&](const auto &result) {
        QCOMPARE(wasCalled, called);
        QCOMPARE(bool(result), error.isEmpty());
        // error() of a value reads as an empty string, which is why the same comparison serves
        // both outcomes.
        QCOMPARE(result.error(), error);
    };

    if (step == "transform") {
        // The callback returns a plain int and transform wraps it in a Result.
        const Result<int> r = input(inputIsError, inputText).transform([&](const QString &s) {
            wasCalled = true;
            return int(s.size());
        });
        check(r);
        QCOMPARE(r.value_or(0), value);
    } else if (step == "transform void") {
        // A callback that returns nothing turns the outcome into a Result without a value.
        const Result<> r = input(inputIsError, inputText).transform([&](const QString &) {
            wasCalled = true;
        });
        check(r);
    } else if (step == "and_then") {
        // The callback returns a Result itself, which becomes the outcome without being nested in
        // another one.
        const Result<int> r = input(inputIsError, inputText).and_then([&](const QString &s) {
            wasCalled = true;
            return toNumber(s);
        });
        check(r);
        QCOMPARE(r.value_or(0), value);
    } else if (step == "void transform") {
        const Result<int> r = voidInput(inputIsError, inputText).transform([&] {
            wasCalled = true;
            return 7;
        });
        check(r);
        QCOMPARE(r.value_or(0), value);
    } else if (step == "void and_then") {
        const Result<int> r = voidInput(inputIsError, inputText).and_then([&] {
            wasCalled = true;
            return toNumber(inputText);
        });
        check(r);
        QCOMPARE(r.value_or(0), value);
    } else {
        // Makes a misspelt step name in the table fail instead of passing unchecked.
        QFAIL(qPrintable("unknown step " + step));
    }
}

// Reading the value of an error is reported, and gives a default-constructed value.
void tst_Result::valueOfAnError()
{
    // Matched as a pattern so that the parentheses and the dot are escaped and the rest of the
    // message, after the file name, is left open.
    const QRegularExpression assertion(
        R"re(SOFT ASSERT: "has_value\(\)" in host/result\.h)re");
    Result<QString> error = ResultError("boom");

    // Covers one message, and the test fails if it does not arrive. It is therefore repeated
    // before each read, which proves that each way of access reports by itself.
    QTest::ignoreMessage(QtWarningMsg, assertion);
    // as_const picks the const overload; the reads below go through the non-const operators and,
    // last, the overload for a moved-from object.
    QCOMPARE(std::as_const(error).value(), QString());
    QTest::ignoreMessage(QtWarningMsg, assertion);
    QCOMPARE(*error, QString());
    QTest::ignoreMessage(QtWarningMsg, assertion);
    QCOMPARE(error->size(), 0);
    QTest::ignoreMessage(QtWarningMsg, assertion);
    QCOMPARE(std::move(error).value(), QString());

    // A value is read without a report.
    const Result<QString> value = QString("v");
    QCOMPARE(value.value(), QString("v"));
    QCOMPARE(value.error(), QString());
}

void tst_Result::movesTheValue()
{
    // A unique_ptr cannot be copied, so these lines compile only if the value is moved into the
    // Result and on into the callback.
    Result<std::unique_ptr<int>> owner = std::make_unique<int>(7);
    const Result<int> r = std::move(owner).transform([](std::unique_ptr<int> p) { return *p; });
    QCOMPARE(r.value_or(0), 7);

    Result<std::unique_ptr<int>> other = std::make_unique<int>(8);
    // The explicit return type is needed because *p + 1 is an int, while and_then expects a
    // Result. The sum is 8 + 1 = 9.
    const Result<int> chained = std::move(other).and_then(
        [](std::unique_ptr<int> p) -> Result<int> { return *p + 1; });
    QCOMPARE(chained.value_or(0), 9);
}

QTEST_GUILESS_MAIN(tst_Result)
#include "tst_result.moc"
