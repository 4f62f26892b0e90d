// The configuration loader on an arbitrary file: it must come back with a model (empty for a
// malformed file), and what it loaded must survive a save and a second load unchanged.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "XmlClass.h"

namespace
{

std::string TempPath(const char* pName)
{
    const char* pDir = std::getenv("TMPDIR");
    return std::string(pDir && *pDir ? pDir : "/tmp") + "/kestra-fuzz-config-" + std::to_string(getpid()) + pName;
}

bool SameModel(const XmlClass& a, const XmlClass& b)
{
    const auto sa = a.GetImageSections(), sb = b.GetImageSections();
    if (sa.size() != sb.size())
        return false;
    for (auto i = sa.begin(), j = sb.begin(); i != sa.end(); ++i, ++j)
        if (i->bChecked != j->bChecked || i->strId != j->strId || i->ullStartAddr != j->ullStartAddr ||
            i->ullSize != j->ullSize || i->strSectionName != j->strSectionName || i->strImagePath != j->strImagePath ||
            i->strDirPath != j->strDirPath)
            return false;
    const auto ma = a.GetModules(), mb = b.GetModules();
    if (ma.size() != mb.size())
        return false;
    for (auto i = ma.begin(), j = mb.begin(); i != ma.end(); ++i, ++j)
        if (i->bChecked != j->bChecked || i->strName != j->strName || i->strResult != j->strResult)
            return false;
    auto sameDevs = [](const std::vector<BurnDevCfg>& x, const std::vector<BurnDevCfg>& y) {
        if (x.size() != y.size())
            return false;
        for (std::size_t k = 0; k < x.size(); ++k)
            if (x[k].usVid != y[k].usVid || x[k].usPid != y[k].usPid || x[k].strImagePath != y[k].strImagePath ||
                x[k].strSocPath != y[k].strSocPath || x[k].bMdk != y[k].bMdk)
                return false;
        return true;
    };
    return a.GetBlackList() == b.GetBlackList() && a.GetParaCfg() == b.GetParaCfg() &&
           sameDevs(a.GetEmmcBurnCfg(), b.GetEmmcBurnCfg()) && sameDevs(a.GetSpiBurnCfg(), b.GetSpiBurnCfg());
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t uSize)
{
    static const std::string strIn = TempPath(".xml");
    static const std::string strOut = TempPath("-saved.xml");
    static const bool bCleanup = std::atexit([] {
        std::remove(TempPath(".xml").c_str());
        std::remove(TempPath("-saved.xml").c_str());
    }) == 0;
    (void)bCleanup;
    std::FILE* f = std::fopen(strIn.c_str(), "wb");
    Check(f && std::fwrite(pData, 1, uSize, f) == uSize);
    std::fclose(f);

    XmlClass first;
    first.LoadXml(strIn);
    if (first.GetImageSections().empty() && first.GetModules().empty() && first.GetEmmcBurnCfg().empty())
        return 0;  // not a configuration: nothing to save
    Check(first.SaveXml(strOut));
    XmlClass second;
    second.LoadXml(strOut);
    Check(SameModel(first, second));
    return 0;
}
