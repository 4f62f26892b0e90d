#include <QtTest>

#include <csignal>
#include <limits>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include "FileSizeLimit.h"
#include "Log.h"
#include "TempAppDir.h"
#include "XmlClass.h"

static bool operator==(const ImageSection& a, const ImageSection& b)
{
    return a.bChecked == b.bChecked && a.strId == b.strId && a.ullStartAddr == b.ullStartAddr
           && a.ullSize == b.ullSize && a.strSectionName == b.strSectionName && a.strImagePath == b.strImagePath
           && a.strDirPath == b.strDirPath;
}
static bool operator==(const ModuleInfo& a, const ModuleInfo& b)
{
    return a.bChecked == b.bChecked && a.strName == b.strName && a.strResult == b.strResult;
}
static bool operator==(const BurnDevCfg& a, const BurnDevCfg& b)
{
    return a.usVid == b.usVid && a.usPid == b.usPid && a.strImagePath == b.strImagePath
           && a.strSocPath == b.strSocPath && a.bMdk == b.bMdk;
}

namespace
{
QByteArray Resource(const QString& strName)
{
    QFile f(strName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A model with every kind of value the writer must carry: text that needs escaping, Chinese
// text, blanks, the widest numbers, several partitions with their own folders, module results.
void FillModel(XmlClass& x)
{
    std::list<ImageSection> sections;
    sections.push_back({1, "sda", 0, 4096, "boot", "boot.img", "/opt/pkg/旧"});
    sections.push_back({0, "sdb", 4096, std::numeric_limits<unsigned long long>::max(), "sys & \"vendor\"",
                        "<system>.img", "/opt/pkg/新 固件"});
    sections.push_back({255, "", 7, 8, "   ", "it's", "\t/tab dir"});
    x.SetImageSections(sections);
    x.SetModules({{1, "wifi", "ok"}, {0, "蓝牙", "fail"}});
    x.SetParaCfg({{"logo", "/data/logo.bmp"}, {"key", "/data/密钥 a&b"}, {"", ""}});
    x.SetEmmcBurnCfg({{0x06CB, 0x00B1, "./img/", "./soc", 1}, {65535, 0, "", "x", 255}});
    x.SetSpiBurnCfg({{1, 2, "./spi.bin", "./soc", 9}});
}
}

class TestXmlClass : public QObject
{
    Q_OBJECT

    TempAppDir m_dir;
    // Records go to memory: a save that fails for want of disk space could not log to a file.
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> m_pRecords = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> m_pSink;

    QString Write(const QString& strName, const QByteArray& data)
    {
        m_dir.WriteFile(strName, data);
        return m_dir.FilePath(strName);
    }

    static std::string Path(const QString& str) { return QFile::encodeName(str).toStdString(); }

    // Error records written since the test started.
    QStringList ErrorRecords()
    {
        const QStringList lines = QString::fromStdString(m_pRecords->str()).split('\n', Qt::SkipEmptyParts);
        return lines.filter(QRegularExpression(QStringLiteral("^\\[error\\]:")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(m_pRecords);
        m_pSink = boost::make_shared<Sink>(backend);
        m_pSink->set_formatter(expr::stream << "[" << expr::attr<SeverityLevels>("Severity") << "]:"
                                            << expr::smessage);
        boost::log::core::get()->add_sink(m_pSink);
    }

    void cleanupTestCase() { boost::log::core::get()->remove_sink(m_pSink); }

    void emptyModel_data()
    {
        QTest::addColumn<QString>("strKind"); // what stands at the path: file, none, fifo, folder
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("bLoads");
        const auto nested = [](int iLevels) {
            return "<root>" + QByteArray("<a>").repeated(iLevels) + QByteArray("</a>").repeated(iLevels) + "</root>";
        };
        const int iDeepest = int(XmlClass::kMaxDepth);
        QTest::newRow("missing file") << "none" << QByteArray() << false;
        QTest::newRow("empty file") << "file" << QByteArray() << false;
        QTest::newRow("only a comment") << "file" << QByteArray("<!-- nothing -->\n") << false;
        QTest::newRow("unclosed root") << "file" << QByteArray("<root><imageblacklist>") << false;
        QTest::newRow("not xml") << "file" << QByteArray("sectioncnt=3\n") << false;
        QTest::newRow("mismatched close tag") << "file" << QByteArray("<root><module><modulecnt>1</modulecnt></paracfg></root>") << false;
        QTest::newRow("two top elements") << "file" << QByteArray("<root/><root><module/></root>") << false;
        // A reader that skips the declaration by counting brackets sees a document in the quoted text.
        QTest::newRow("declaration hiding deep elements")
            << "file" << "<!DOCTYPE root [<!ENTITY x \"]>" + nested(200000) + "<!--\"><!-- -->]><root/>" << false;
        QTest::newRow("nested 200000 levels") << "file" << nested(200000) << false;
        QTest::newRow("nested one level too deep") << "file" << nested(iDeepest) << false;
        QTest::newRow("nested to the limit") << "file" << nested(iDeepest - 1) << true;
        QTest::newRow("FIFO at the path") << "fifo" << QByteArray() << false;
        QTest::newRow("folder at the path") << "folder" << QByteArray() << false;
    }

    // Each load runs in a child process, so a loader that crashes or hangs fails its row rather
    // than the whole suite.
    void emptyModel()
    {
        QFETCH(QString, strKind);
        QFETCH(QByteArray, content);
        QFETCH(bool, bLoads);
        const QString strPath = m_dir.FilePath(QStringLiteral("empty.xml"));
        QFile::remove(strPath);
        QDir().rmdir(strPath);
        if (strKind == QLatin1String("file"))
            Write(QStringLiteral("empty.xml"), content);
        else if (strKind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(strPath).constData(), 0600), 0);
        else if (strKind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(strPath));

        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0)
        {
            // A crash ends the child at once (not through the test library's crash report), and
            // a load that blocks ends it after a while.
            for (int iSig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE})
                std::signal(iSig, SIG_DFL);
            ::alarm(60);
            XmlClass x;
            FillModel(x); // a load must replace what was there
            const bool bLoaded = x.LoadXml(Path(strPath));
            const bool bEmpty = x.GetBlackList().empty() && x.GetImageSections().empty() && x.GetParaCfg().empty()
                                && x.GetModules().empty() && x.GetEmmcBurnCfg().empty() && x.GetSpiBurnCfg().empty();
            const bool bDefaults = x.GetImageSections().size() == 10 && x.GetModules().size() == 5;
            ::_exit(!bLoaded && bEmpty ? 10 : bLoaded && bDefaults ? 11 : 12);
        }
        int iStatus = 0;
        while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR)
        {
        }
        QFile::remove(strPath);
        QDir().rmdir(strPath);
        QVERIFY2(!WIFSIGNALED(iStatus), qPrintable(QStringLiteral("the load ended by signal %1").arg(WTERMSIG(iStatus))));
        QVERIFY(WIFEXITED(iStatus));
        // 10: not loaded, empty model; 11: loaded, the defaults of a file with an empty root.
        QCOMPARE(WEXITSTATUS(iStatus), bLoads ? 11 : 10);
    }

    void emptyPathLoadsNothing()
    {
        XmlClass x;
        FillModel(x);
        QVERIFY(!x.LoadXml(""));
        QVERIFY(x.GetImageSections().empty());
        QVERIFY(x.GetSpiBurnCfg().empty());
    }

    void emptyRootGivesDefaults()
    {
        XmlClass x;
        QVERIFY(x.LoadXml(Path(Write(QStringLiteral("root.xml"), "<root/>"))));

        QCOMPARE(x.GetBlackList(), (std::list<std::string>{"fastboot", "fastboot"}));

        const auto sections = x.GetImageSections();
        QCOMPARE(sections.size(), std::size_t(10));
        unsigned j = 0;
        for (const ImageSection& s : sections)
        {
            QVERIFY(s == XmlClass::DefaultImageSection(j));
            QCOMPARE(s.strId, std::string("sdn"));
            QCOMPARE(s.ullStartAddr, static_cast<unsigned long long>(j));
            QCOMPARE(s.ullSize, static_cast<unsigned long long>(j));
            QCOMPARE(s.strSectionName, std::string("none"));
            QCOMPARE(s.strImagePath, std::string("..."));
            QCOMPARE(s.strDirPath, std::string());
            QCOMPARE(s.bChecked, uint8_t(0));
            ++j;
        }

        // Five equal default names collapse to one.
        QCOMPARE(x.GetParaCfg(), (std::map<std::string, std::string>{{"none", "..."}}));

        const auto modules = x.GetModules();
        QCOMPARE(modules.size(), std::size_t(5));
        for (const ModuleInfo& m : modules)
            QVERIFY(m == (ModuleInfo{0, "none", "none"}));

        const auto emmc = x.GetEmmcBurnCfg();
        QCOMPARE(emmc.size(), std::size_t(1));
        QVERIFY(emmc[0] == (BurnDevCfg{0x06CB, 0x00B1, "./images_vs680/eMMCimg/", "./images_vs680/UBoot_MDK", 0}));
        QVERIFY(emmc[0] == XmlClass::DefaultEmmcBurnCfg());

        const auto spi = x.GetSpiBurnCfg();
        QCOMPARE(spi.size(), std::size_t(1));
        QVERIFY(spi[0]
                == (BurnDevCfg{0x06CB, 0x00B1, "./images_vs680/SpiFlash/spi_uboot_en.bin",
                               "./images_vs680/UBoot_MDK", 0}));
        QVERIFY(spi[0] == XmlClass::DefaultSpiBurnCfg());
    }

    void parseNumber_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qulonglong>("max");
        QTest::addColumn<bool>("bOk");
        QTest::addColumn<qulonglong>("value");
        const qulonglong u64 = std::numeric_limits<unsigned long long>::max();
        QTest::newRow("plain") << QByteArray("3") << 255ULL << true << 3ULL;
        QTest::newRow("blanks around") << QByteArray(" 3 ") << 255ULL << true << 3ULL;
        QTest::newRow("line breaks and tabs") << QByteArray("\n\t\t7\r\n\t") << 255ULL << true << 7ULL;
        QTest::newRow("leading zeros") << QByteArray("007") << 255ULL << true << 7ULL;
        QTest::newRow("8-bit top") << QByteArray("255") << 255ULL << true << 255ULL;
        QTest::newRow("8-bit over") << QByteArray("256") << 255ULL << false << 0ULL;
        QTest::newRow("count 300") << QByteArray("300") << 255ULL << false << 0ULL;
        QTest::newRow("16-bit top") << QByteArray("65535") << 65535ULL << true << 65535ULL;
        QTest::newRow("16-bit over") << QByteArray("65536") << 65535ULL << false << 0ULL;
        QTest::newRow("64-bit top") << QByteArray("18446744073709551615") << u64 << true << u64;
        QTest::newRow("64-bit over") << QByteArray("18446744073709551616") << u64 << false << 0ULL;
        QTest::newRow("huge") << QByteArray("99999999999999999999999") << u64 << false << 0ULL;
        QTest::newRow("minus one") << QByteArray("-1") << 255ULL << false << 0ULL;
        QTest::newRow("plus sign") << QByteArray("+3") << 255ULL << false << 0ULL;
        QTest::newRow("letters") << QByteArray("abc") << 255ULL << false << 0ULL;
        QTest::newRow("trailing letters") << QByteArray("12abc") << 255ULL << false << 0ULL;
        QTest::newRow("hex") << QByteArray("0x10") << 255ULL << false << 0ULL;
        QTest::newRow("two numbers") << QByteArray("3 4") << 255ULL << false << 0ULL;
        QTest::newRow("fraction") << QByteArray("3.0") << 255ULL << false << 0ULL;
        QTest::newRow("empty") << QByteArray("") << 255ULL << false << 0ULL;
        QTest::newRow("blanks only") << QByteArray("  \t") << 255ULL << false << 0ULL;
    }

    void parseNumber()
    {
        QFETCH(QByteArray, text);
        QFETCH(qulonglong, max);
        QFETCH(bool, bOk);
        QFETCH(qulonglong, value);
        unsigned long long v = 12345;
        QCOMPARE(ParseConfigNumber(text.toStdString(), max, v), bOk);
        QCOMPARE(v, bOk ? value : 12345ULL);
    }

    // The table above as the file gives it: counts as element text, numbers as attributes.
    void numbersInFile_data()
    {
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<QByteArray>("vid");
        QTest::addColumn<int>("iNames");
        QTest::addColumn<int>("iVid");
        QTest::newRow("valid") << QByteArray("3") << QByteArray("4660") << 3 << 4660;
        QTest::newRow("blanks") << QByteArray(" 3 ") << QByteArray(" 4660 ") << 3 << 4660;
        QTest::newRow("minus one") << QByteArray("-1") << QByteArray("-1") << 2 << 1739;
        QTest::newRow("over width") << QByteArray("300") << QByteArray("70000") << 2 << 1739;
        QTest::newRow("letters") << QByteArray("abc") << QByteArray("abc") << 2 << 1739;
        QTest::newRow("zero") << QByteArray("0") << QByteArray("0") << 0 << 0;
    }

    void numbersInFile()
    {
        QFETCH(QByteArray, count);
        QFETCH(QByteArray, vid);
        QFETCH(int, iNames);
        QFETCH(int, iVid);
        const QByteArray xml = "<root><imageblacklist><sectioncnt>" + count
                               + "</sectioncnt><section0 sectionname=\"recovery\"/></imageblacklist>"
                                 "<emmcburn><devcnt>1</devcnt><dev0 vid=\""
                               + vid + "\"/></emmcburn></root>";
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("numbers.xml"), xml)));
        const auto names = x.GetBlackList();
        QCOMPARE(int(names.size()), iNames);
        if (iNames > 0)
            QCOMPARE(names.front(), std::string("recovery"));
        if (iNames > 1)
            QCOMPARE(names.back(), std::string("fastboot"));
        QCOMPARE(int(x.GetEmmcBurnCfg().at(0).usVid), iVid);
    }

    void missingEntriesGetDefaults()
    {
        const QByteArray xml = "<root><imagesection><sectioncnt>3</sectioncnt>"
                               "<section1 id=\"sdz\" size=\"99\"/></imagesection>"
                               "<spiburn><devcnt>2</devcnt><dev1 socpath=\"/soc\"/></spiburn></root>";
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("partial.xml"), xml)));
        const auto lst = x.GetImageSections();
        const std::vector<ImageSection> sections(lst.begin(), lst.end());
        QCOMPARE(sections.size(), std::size_t(3));
        QVERIFY(sections[0] == XmlClass::DefaultImageSection(0));
        ImageSection expected = XmlClass::DefaultImageSection(1);
        expected.strId = "sdz";
        expected.ullSize = 99;
        QVERIFY(sections[1] == expected);
        QVERIFY(sections[2] == XmlClass::DefaultImageSection(2));

        const auto spi = x.GetSpiBurnCfg();
        QCOMPARE(spi.size(), std::size_t(2));
        QVERIFY(spi[0] == XmlClass::DefaultSpiBurnCfg());
        BurnDevCfg dev1 = XmlClass::DefaultSpiBurnCfg();
        dev1.strSocPath = "/soc";
        QVERIFY(spi[1] == dev1);
        // Sections the file lacks still come with their defaults.
        QCOMPARE(x.GetBlackList().size(), std::size_t(2));
        QCOMPARE(x.GetModules().size(), std::size_t(5));
    }

    void firstOfEqualNamesWins()
    {
        const QByteArray xml = "<root><paracfg><cfgcnt>3</cfgcnt>"
                               "<para0 paraname=\"logo\" parapath=\"/first\"/>"
                               "<para1 paraname=\"logo\" parapath=\"/second\"/>"
                               "<para1 paraname=\"other\" parapath=\"/shadowed\"/>"
                               "<para2 paraname=\"key\" parapath=\"/key\"/>"
                               "</paracfg></root>";
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("dups.xml"), xml)));
        QCOMPARE(x.GetParaCfg(), (std::map<std::string, std::string>{{"logo", "/first"}, {"key", "/key"}}));
    }

    void textIsTakenAsWritten()
    {
        const QByteArray xml = "<root><imagesection><sectioncnt>1</sectioncnt><imagepath>  /pkg dir\t</imagepath>"
                               "<section0 sectionname=\" a &amp; b \" imagepath=\"\" id=\"\xD6\xD0\"/></imagesection></root>";
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("text.xml"), xml)));
        const ImageSection s = x.GetImageSections().front();
        QCOMPARE(s.strDirPath, std::string("  /pkg dir\t"));
        QCOMPARE(s.strSectionName, std::string(" a & b "));
        QCOMPARE(s.strImagePath, std::string());
        // Bytes that aren't UTF-8 (a path in another code page) come back as they stand.
        QCOMPARE(s.strId, std::string("\xD6\xD0"));
    }

    void roundTrip()
    {
        XmlClass a;
        a.LoadXml(Path(Write(QStringLiteral("root.xml"), "<root/>")));
        FillModel(a);
        const std::string strPath = Path(m_dir.FilePath(QStringLiteral("roundtrip.xml")));
        QVERIFY(a.SaveXml(strPath));

        XmlClass b;
        b.LoadXml(strPath);
        QCOMPARE(b.GetBlackList(), a.GetBlackList());
        QCOMPARE(b.GetParaCfg(), a.GetParaCfg());
        QVERIFY(b.GetEmmcBurnCfg() == a.GetEmmcBurnCfg());

        // The SPI-flash entries keep no mdk in the file.
        auto spi = a.GetSpiBurnCfg();
        spi[0].bMdk = 0;
        QVERIFY(b.GetSpiBurnCfg() == spi);

        // Every partition comes back with the last partition's folder.
        auto sections = a.GetImageSections();
        for (ImageSection& s : sections)
            s.strDirPath = "\t/tab dir";
        QVERIFY(b.GetImageSections() == sections);

        // Results aren't written: they come back as "none".
        auto modules = a.GetModules();
        for (ModuleInfo& m : modules)
            m.strResult = "none";
        QVERIFY(b.GetModules() == modules);
    }

    // Names and paths come from packages, folders and pictures on disk, and a file name may hold
    // any control character. The writer puts such text out as it stands; a file with it must
    // still load, with every section, or the next save of any page writes an empty model over
    // all the settings.
    void controlCharactersKeepTheFile()
    {
        XmlClass a;
        a.LoadXml(Path(Write(QStringLiteral("ctl-root.xml"), "<root/>")));
        a.SetImageSections({{1, "sd", 0, 8, "boot\x1b[1m", "/pkg/a\x01" "b.subimg", "/pkg/\x1f"},
                            {0, "sd", 0, 9, "sys\x7f", "/pkg/\xEF\xBF\xBE.subimg", "/pkg/\x1f"}});
        a.SetParaCfg({{"Logo", "/pics/\x02logo\x0b\x0c.png"}});
        const std::string strPath = Path(m_dir.FilePath(QStringLiteral("ctl.xml")));
        QVERIFY(a.SaveXml(strPath));

        XmlClass b;
        QVERIFY(b.LoadXml(strPath));
        QVERIFY(b.GetImageSections() == a.GetImageSections());
        QCOMPARE(b.GetParaCfg(), a.GetParaCfg());
        QCOMPARE(b.GetBlackList(), a.GetBlackList());
        QVERIFY(b.GetEmmcBurnCfg() == a.GetEmmcBurnCfg());
        QCOMPARE(b.GetModules().size(), a.GetModules().size());
    }

    // The writer's exact bytes: the shipped file is what the defaults save as.
    void goldenSave_data()
    {
        QTest::addColumn<bool>("bFill");
        QTest::addColumn<QString>("strGolden");
        QTest::newRow("defaults (shipped file)") << false << QStringLiteral(":/golden/InitPara.xml");
        QTest::newRow("every kind of value") << true << QStringLiteral(":/golden/model.xml");
    }

    void goldenSave()
    {
        QFETCH(bool, bFill);
        QFETCH(QString, strGolden);
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("root.xml"), "<root/>")));
        if (bFill)
            FillModel(x);
        const QString strOut = m_dir.FilePath(QStringLiteral("golden-out.xml"));
        QVERIFY(x.SaveXml(Path(strOut)));
        const QByteArray golden = Resource(strGolden);
        QVERIFY(!golden.isEmpty());
        QCOMPARE(m_dir.ReadFile(QStringLiteral("golden-out.xml")), golden);
    }

    void emptyListsSave()
    {
        XmlClass x; // empty model: every count 0, no partition folder
        const QString strOut = m_dir.FilePath(QStringLiteral("emptylists.xml"));
        QVERIFY(x.SaveXml(Path(strOut)));
        const QByteArray data = m_dir.ReadFile(QStringLiteral("emptylists.xml"));
        QVERIFY(data.contains("\t<imagesection>\n\t\t<sectioncnt>0</sectioncnt>\n\t</imagesection>\n"));
        QVERIFY(!data.contains("imagepath"));
        XmlClass y;
        y.LoadXml(Path(strOut));
        QVERIFY(y.GetImageSections().empty());
        QVERIFY(y.GetParaCfg().empty());
        QVERIFY(y.GetSpiBurnCfg().empty());
    }

    void moreThan255EntriesSaveTheFirst255()
    {
        XmlClass x;
        std::list<ModuleInfo> modules;
        std::map<std::string, std::string> paras;
        for (int i = 0; i < 300; ++i)
        {
            modules.push_back({0, "m" + std::to_string(i), ""});
            paras.emplace("p" + std::to_string(1000 + i), "v");
        }
        x.SetModules(modules);
        x.SetParaCfg(paras);
        const int iErrorsBefore = ErrorRecords().size();
        const std::string strPath = Path(m_dir.FilePath(QStringLiteral("many.xml")));
        QVERIFY(x.SaveXml(strPath));
        const QStringList errors = ErrorRecords().mid(iErrorsBefore);
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors.at(0).contains(QStringLiteral("paracfg holds 300 entries")));
        QVERIFY(errors.at(1).contains(QStringLiteral("module holds 300 entries")));

        XmlClass y;
        y.LoadXml(strPath);
        const auto back = y.GetModules();
        QCOMPARE(back.size(), std::size_t(255));
        QCOMPARE(back.front().strName, std::string("m0"));
        QCOMPARE(back.back().strName, std::string("m254"));
        const auto backParas = y.GetParaCfg();
        QCOMPARE(backParas.size(), std::size_t(255));
        QCOMPARE(backParas.rbegin()->first, std::string("p1254"));
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<QString>("strCase");
        QTest::newRow("missing folder") << QStringLiteral("missing folder");
        QTest::newRow("disk full while writing") << QStringLiteral("file size limit");
        QTest::newRow("target is a folder") << QStringLiteral("target is a folder");
    }

    void failedSaveKeepsOldFile()
    {
        QFETCH(QString, strCase);
        const QString strDir = m_dir.FilePath(QStringLiteral("save-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QDir(strDir).removeRecursively();
        QVERIFY(QDir().mkpath(strDir));
        QString strPath = strDir + QStringLiteral("/InitPara.xml");
        const QByteArray old = "<root><paracfg><cfgcnt>0</cfgcnt></paracfg></root>\n";
        {
            QFile f(strPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }

        XmlClass x;
        FillModel(x);
        const int iErrorsBefore = ErrorRecords().size();
        bool bSaved = true;
        if (strCase == QStringLiteral("missing folder"))
        {
            bSaved = x.SaveXml(Path(strDir + QStringLiteral("/gone/InitPara.xml")));
        }
        else if (strCase == QStringLiteral("file size limit"))
        {
            FileSizeLimit limit(64);
            QVERIFY(limit.IsSet());
            bSaved = x.SaveXml(Path(strPath));
        }
        else
        {
            strPath = strDir + QStringLiteral("/folder.xml");
            QVERIFY(QDir().mkpath(strPath));
            bSaved = x.SaveXml(Path(strPath));
        }
        QVERIFY(!bSaved);
        const QStringList errors = ErrorRecords().mid(iErrorsBefore);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.at(0).contains(QStringLiteral("configuration not saved to")));

        // The old file is intact and no temporary file is left behind.
        QFile f(strDir + QStringLiteral("/InitPara.xml"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
        QCOMPARE(QDir(strDir).entryList(QDir::Files), QStringList{QStringLiteral("InitPara.xml")});
    }

    void saveReplacesOldFile()
    {
        const QString strPath = Write(QStringLiteral("replace/InitPara.xml"), QByteArray(4096, 'x'));
        XmlClass x;
        x.LoadXml(Path(Write(QStringLiteral("root.xml"), "<root/>")));
        QVERIFY(x.SaveXml(Path(strPath)));
        QCOMPARE(m_dir.ReadFile(QStringLiteral("replace/InitPara.xml")), Resource(QStringLiteral(":/golden/InitPara.xml")));
        QCOMPARE(QDir(m_dir.FilePath(QStringLiteral("replace"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("InitPara.xml")});
    }

    void singleton()
    {
        QCOMPARE(XmlClass::GetInstance().get(), XmlClass::GetInstance().get());
        QVERIFY(XmlClass::GetInstance()->GetImageSections().empty());
    }
};

QTEST_GUILESS_MAIN(TestXmlClass)
#include "tst_xmlclass.moc"
