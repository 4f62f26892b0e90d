// The key-injection and serial-number/MAC rules that need no window.
#include <QtTest>

#include "MiddleLayer.h"
#include "ParamRules.h"

class TestParamRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void boardAndKeyChecks_data();
    void boardAndKeyChecks();
    void increments_data();
    void increments();
    void scriptResultLines_data();
    void scriptResultLines();
    void countLabels_data();
    void countLabels();
    void snChecks_data();
    void snChecks();
    void macChecks_data();
    void macChecks();
    void writeFallbackLines();
    void stepTriesAreBounded();
};

void TestParamRules::boardAndKeyChecks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bBoardOk");
    QTest::addColumn<bool>("bKeyOk");
    QTest::newRow("board number") << "AB0012" << true << false;
    // Two digits are not a four-digit running number: the increment would make AB12 into 0001.
    QTest::newRow("two digits") << "AB12" << false << false;
    QTest::newRow("board number with a letter last") << "AB1X" << false << false;
    QTest::newRow("three characters") << "123" << false << false;
    // Digits of other scripts read as digits by a \d test, but not as a running number.
    QTest::newRow("full-width digits") << "AB１２３４" << false << false;
    QTest::newRow("key path") << "D:/keys/key00000007.img" << false << true;
    QTest::newRow("key path, a letter among the 8") << "/keys/key0000000x.img" << false << false;
    QTest::newRow("key path, too short") << "7.img" << false << false;
}

void TestParamRules::boardAndKeyChecks()
{
    QFETCH(QString, text);
    QFETCH(bool, bBoardOk);
    QFETCH(bool, bKeyOk);
    QCOMPARE(KeyRules::BoardNumberOk(text), bBoardOk);
    QCOMPARE(KeyRules::KeyDigitsOk(text), bKeyOk);
}

void TestParamRules::increments_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("nextKey");
    QTest::addColumn<QString>("board");
    QTest::addColumn<QString>("nextBoard");
    QTest::newRow("plain") << "/k/key00000007.img" << "/k/key00000008.img" << "AB0012" << "AB0013";
    QTest::newRow("carry") << "/k/key00000099.img" << "/k/key00000100.img" << "AB0099" << "AB0100";
    // The largest running numbers grow a digit; nothing is cut.
    QTest::newRow("largest") << "/k/key99999999.img" << "/k/key100000000.img" << "AB9999" << "AB10000";
    QTest::newRow("digits in the folder") << "/k12345678/k00000001.img" << "/k12345678/k00000002.img" << "0001"
                                          << "0002";
}

void TestParamRules::increments()
{
    QFETCH(QString, key);
    QFETCH(QString, nextKey);
    QFETCH(QString, board);
    QFETCH(QString, nextBoard);
    QCOMPARE(KeyRules::NextKeyPath(key), nextKey);
    QCOMPARE(KeyRules::NextBoardNumber(board), nextBoard);
}

void TestParamRules::scriptResultLines_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    const QString p = QStringLiteral("板卡AB0012注入key00000007.img");
    QTest::newRow("0") << int(StatusOk) << p + "成功";
    QTest::newRow("14") << int(StatusKeyExists) << p + "失败,此板卡已经注入过Key";
    QTest::newRow("15") << int(StatusNoProductionImg) << p + "失败,/vendor/factory下缺少production.subimg";
    QTest::newRow("17") << int(StatusKeyInvalid) << p + "失败,无效Key文件";
    QTest::newRow("18") << int(StatusOtpWriteFailed) << p + "失败,OTP写入失败(非Factory镜像下注入Key/OTP已存在)";
    QTest::newRow("7") << int(StatusFailed) << p + "失败";
    QTest::newRow("13") << int(StatusWaitingDevice) << p + "失败";
}

void TestParamRules::scriptResultLines()
{
    QFETCH(int, code);
    QFETCH(QString, line);
    QCOMPARE(KeyRules::ScriptResultLine(QStringLiteral("AB0012"), QStringLiteral("key00000007.img"), code), line);
}

void TestParamRules::countLabels_data()
{
    QTest::addColumn<bool>("bHost");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bEnable");
    QTest::newRow("host, none") << true << 0 << "border-radius: 3px;color: #FF003A" << "  未检测到设备  " << false;
    QTest::newRow("host, one") << true << 1 << "border-radius: 3px;color: #000000"
                               << "  检测到 1 个设备，可启动写入/读取  " << true;
    QTest::newRow("host, three") << true << 3 << "border-radius: 3px;color: #FF003A"
                                 << "  检测到设备  3  个,请保留1个启动写入  " << false;
    QTest::newRow("key, none") << false << 0 << "border-radius: 3px;background: #F65200" << "  未检测到设备  "
                               << false;
    QTest::newRow("key, one") << false << 1 << "border-radius: 3px;background: #18D46C"
                              << "  检测到 1 个设备，可启动注入  " << true;
    QTest::newRow("key, two") << false << 2 << "border-radius: 3px;background: #F65200"
                              << "  检测到设备  2  个,请保留1个启动注入  " << false;
}

void TestParamRules::countLabels()
{
    QFETCH(bool, bHost);
    QFETCH(int, count);
    QFETCH(QString, style);
    QFETCH(QString, text);
    QFETCH(bool, bEnable);
    const CountLabel label = bHost ? HostCountLabel(count) : KeyRules::KeyCountLabel(count);
    QCOMPARE(label.strStyle, style);
    QCOMPARE(label.strText, text);
    QCOMPARE(label.bEnable, bEnable);
}

void TestParamRules::snChecks_data()
{
    QTest::addColumn<QString>("sn");
    QTest::addColumn<bool>("bOk");
    QTest::newRow("ABC123") << "ABC123" << true;
    QTest::newRow("30 characters") << "aB3456789012345678901234567890" << true;
    QTest::newRow("one character") << "x" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("31 characters") << "aB34567890123456789012345678901" << false;
    QTest::newRow("blank") << "AB 12" << false;
    QTest::newRow("hyphen") << "AB-12" << false;
    QTest::newRow("quote") << "AB\"12" << false;
    QTest::newRow("line end after") << "AB12\n" << false;
    QTest::newRow("Chinese") << "序列号" << false;
}

void TestParamRules::snChecks()
{
    QFETCH(QString, sn);
    QFETCH(bool, bOk);
    QCOMPARE(SnMacRules::SnOk(sn), bOk);
}

void TestParamRules::macChecks_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<bool>("bOk");
    QTest::newRow("mixed case") << "AC:82:0c:e0:EE:B3" << true;
    QTest::newRow("X2") << "02:00:00:00:00:01" << true;
    QTest::newRow("odd first byte") << "A1:22:33:44:55:66" << false;
    QTest::newRow("all zeros") << "00:00:00:00:00:00" << false;
    QTest::newRow("hyphens") << "AC-82-0C-E0-EE-B3" << false;
    QTest::newRow("five bytes") << "AC:82:0C:E0:EE" << false;
    QTest::newRow("seven bytes") << "AC:82:0C:E0:EE:B3:00" << false;
    QTest::newRow("not hexadecimal") << "AG:82:0C:E0:EE:B3" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("line end after") << "AC:82:0C:E0:EE:B3\n" << false;
}

void TestParamRules::macChecks()
{
    QFETCH(QString, mac);
    QFETCH(bool, bOk);
    QCOMPARE(SnMacRules::MacOk(mac), bOk);
}

void TestParamRules::writeFallbackLines()
{
    QCOMPARE(SnMacRules::WriteFallbackLines(true, QStringLiteral("AB12")),
             (QStringList{"touch /data/sn.txt", "touch /data/mac.txt", "echo \"AB12\" > /data/sn.txt",
                          "cat /sys/class/net/eth0/address > /data/mac.txt"}));
    QCOMPARE(SnMacRules::WriteFallbackLines(false, QStringLiteral("AC:82:0c:e0:EE:B3")),
             (QStringList{"touch /data/sn.txt", "touch /data/mac.txt", "echo \"AC:82:0c:e0:EE:B3\" > /data/mac.txt",
                          "getprop ro.serialno > /data/sn.txt"}));
}

void TestParamRules::stepTriesAreBounded()
{
    StepTries tries;
    tries.Start(3);
    QVERIFY(tries.Another());
    QVERIFY(tries.Another());
    QVERIFY(!tries.Another());
    QVERIFY(!tries.Another());
    QCOMPARE(tries.Done(), 3);
    // A new step starts counting afresh.
    tries.Start(1);
    QVERIFY(!tries.Another());
}

QTEST_APPLESS_MAIN(TestParamRules)
#include "tst_param_rules.moc"
