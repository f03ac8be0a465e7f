/*
 * Checks the conversions between architecture or OS names and their enum values. A table feeds
 * accepted and rejected spellings to the architecture parser, and a second test turns enum values
 * into names and back. What the host check expects is chosen at compile time.
 */
#include <host/process/ostype.h>

#include <QtTest>

using namespace Tarnix;

class tst_OsType : public QObject
{
    Q_OBJECT

private slots:
    void osArchFromString_data();
    void osArchFromString();
    void osArchNamesRoundTrip();
    void hostOsType();
};

void tst_OsType::osArchFromString_data()
{
    QTest::addColumn<QString>("text");
    // Carried as int, so that -1 can stand beside the enum values.
    QTest::addColumn<int>("arch"); // -1: an error

    QTest::newRow("x86_64") << "x86_64" << int(OsArchAMD64);
    QTest::newRow("amd64") << "amd64" << int(OsArchAMD64);
    QTest::newRow("Windows AMD64") << "AMD64" << int(OsArchAMD64);
    QTest::newRow("i386") << "i386" << int(OsArchX86);
    QTest::newRow("i486") << "i486" << int(OsArchX86);
    QTest::newRow("i586") << "i586" << int(OsArchX86);
    QTest::newRow("i686") << "i686" << int(OsArchX86);
    QTest::newRow("x86") << "x86" << int(OsArchX86);
    QTest::newRow("aarch64") << "aarch64" << int(OsArchArm64);
    QTest::newRow("arm64") << "arm64" << int(OsArchArm64);
    QTest::newRow("Windows ARM64") << "ARM64" << int(OsArchArm64);
    QTest::newRow("armv7l") << "armv7l" << int(OsArchArm);
    QTest::newRow("armv8l") << "armv8l" << int(OsArchArm);
    QTest::newRow("arm") << "arm" << int(OsArchArm);
    QTest::newRow("ia64") << "ia64" << int(OsArchItanium);
    QTest::newRow("riscv64") << "riscv64" << int(OsArchRiscv64);
    // A trailing line end is ignored, so command output can be parsed as it comes.
    QTest::newRow("uname line end") << "x86_64\n" << int(OsArchAMD64);
    // Only i386 to i686 count as x86, not any digit before "86".
    QTest::newRow("i786 is no x86") << "i786" << -1;
    QTest::newRow("i86") << "i86" << -1;
    QTest::newRow("mips") << "mips64" << -1;
    QTest::newRow("empty") << "" << -1;
}

void tst_OsType::osArchFromString()
{
    QFETCH(QString, text);
    QFETCH(int, arch);

    // The qualification is needed: inside the class, the plain name finds the test function
    // itself.
    const Result<OsArch> result = Tarnix::osArchFromString(text);
    if (arch < 0) {
        QVERIFY(!result);
        QCOMPARE(result.error(), QString("Unknown architecture \"%1\".").arg(text));
    } else {
        QVERIFY2(result.has_value(), qPrintable(result.error()));
        QCOMPARE(int(*result), arch);
    }
}

void tst_OsType::osArchNamesRoundTrip()
{
    // Several spellings parse to one value, but only one is written: i386 reads as OsArchX86,
    // which is written as i686.
    const QList<QPair<OsArch, QString>> names
        = {{OsArchX86, "i686"},   {OsArchAMD64, "x86_64"},  {OsArchItanium, "ia64"},
           {OsArchArm, "armv7l"}, {OsArchArm64, "aarch64"}, {OsArchRiscv64, "riscv64"}};
    for (const auto &[arch, name] : names) {
        QCOMPARE(osArchToString(arch), name);
        // A failed parse becomes OsArchUnknown and so shows up as a mismatch.
        QCOMPARE(Tarnix::osArchFromString(name).value_or(OsArchUnknown), arch);
    }
    // The name for the unknown value must not parse as an architecture.
    QVERIFY(!Tarnix::osArchFromString(osArchToString(OsArchUnknown)));
}

void tst_OsType::hostOsType()
{
#if defined(Q_OS_WIN)
    QCOMPARE(Tarnix::hostOsType(), OsTypeWindows);
#elif defined(Q_OS_LINUX)
    QCOMPARE(Tarnix::hostOsType(), OsTypeLinux);
#endif
    QCOMPARE(osTypeToString(OsTypeWindows), QString("Windows"));
    QCOMPARE(osTypeToString(OsTypeLinux), QString("Linux"));
    // The two fallback types must remain distinguishable by name.
    QVERIFY(osTypeToString(OsTypeOtherUnix) != osTypeToString(OsTypeOther));
}

QTEST_GUILESS_MAIN(tst_OsType)

#include "tst_ostype.moc"
