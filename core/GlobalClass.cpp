#include "GlobalClass.h"

#include <ctime>
#include <fstream>

#include <QDate>
#include <QDir>
#include <QFontDatabase>
#include <QString>

#include "LocalCodec.h"
#include "MiddleLayer.h"
#include "Resources.h"

std::shared_ptr<GlobalClass> GlobalClass::GetInstance()
{
    // Function-local static: its first use is thread-safe, and it goes at exit before the
    // file-scope statics (the diagnostic logger is never destroyed at all).
    static std::shared_ptr<GlobalClass> s_pInstance = std::make_shared<GlobalClass>();
    return s_pInstance;
}

GlobalClass::GlobalClass()
{
    // Paths and texts go through local 8-bit conversions from here on (SaveLog among them);
    // tools and tests that never run main's start-up get UTF-8 too.
    SetLocalCodecUtf8();

    m_pMiddleLayer = std::make_shared<MiddleLayer>();

    KestraInitResources();
    const int iId = QFontDatabase::addApplicationFont(QStringLiteral(":/style/font/fontawesome-webfont.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(iId);
    if (!families.isEmpty())
        m_fontIcon = QFont(families.first());

    m_iWorkMode = ModeImageBurn;

    m_mapEmmcUserdata.insert(QStringLiteral("16"), 9478);
    m_mapEmmcUserdata.insert(QStringLiteral("32"), 24962);
    m_mapEmmcUserdata.insert(QStringLiteral("64"), 54782);
    m_mapEmmcUserdata.insert(QStringLiteral("128"), 114418);
    m_mapEmmcUserdata.insert(QStringLiteral("256"), 233702);
}

GlobalClass::~GlobalClass()
{
    // The command layer first: it ends the device-command library and its processes.
    m_pMiddleLayer.reset();
}

std::string GlobalClass::GetCurTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    localtime_r(&now, &tmNow);
    char szBuf[64] = {0};
    std::strftime(szBuf, sizeof(szBuf), "%Y-%m-%d %H:%M:%S", &tmNow);
    return szBuf;
}

bool GlobalClass::SaveLog(std::string strDir, std::string strText)
{
    if (strText.empty())
        return true;
    const QString qstrDir = QString::fromLocal8Bit(strDir.c_str());
    if (!qstrDir.isEmpty())
        QDir().mkpath(qstrDir);
    const QString strFile = qstrDir + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
    std::ofstream ofs(strFile.toLocal8Bit().toStdString(), std::ios::binary | std::ios::app);
    if (!ofs.is_open())
        return false;
    ofs.write(strText.data(), static_cast<std::streamsize>(strText.size()));
    ofs.put('\n');
    ofs.flush();
    return ofs.good();
}
