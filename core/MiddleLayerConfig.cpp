// The configuration wrappers of MiddleLayer: thin forwards to the configuration model.
#include "MiddleLayer.h"

#include "XmlClass.h"

std::list<ImageSection> MiddleLayer::GetImageSections(std::string strPath, std::string)
{
    auto pXml = XmlClass::GetInstance();
    pXml->LoadXml(strPath);
    return pXml->GetImageSections();
}

std::list<std::string> MiddleLayer::GetBlackList(std::string, std::string)
{
    // Follows GetImageSections: no load of its own.
    return XmlClass::GetInstance()->GetBlackList();
}

int MiddleLayer::SetImageSections(std::string strPath, std::list<ImageSection> lst, std::string)
{
    auto pXml = XmlClass::GetInstance();
    pXml->SetImageSections(lst);
    // 0 when the file was not written (the old one then stays as it was).
    return pXml->SaveXml(strPath) ? 1 : 0;
}

std::list<ModuleInfo> MiddleLayer::GetModules(std::string strPath, std::string)
{
    auto pXml = XmlClass::GetInstance();
    pXml->LoadXml(strPath);
    return pXml->GetModules();
}

std::map<std::string, std::string> MiddleLayer::GetParaCfg(std::string strPath)
{
    auto pXml = XmlClass::GetInstance();
    pXml->LoadXml(strPath);
    return pXml->GetParaCfg();
}

void MiddleLayer::SetParaCfg(std::string strPath, std::map<std::string, std::string> map)
{
    auto pXml = XmlClass::GetInstance();
    pXml->SetParaCfg(map);
    pXml->SaveXml(strPath);
}

std::vector<BurnDevCfg> MiddleLayer::GetEmmcBurnCfg(std::string strPath)
{
    auto pXml = XmlClass::GetInstance();
    pXml->LoadXml(strPath);
    return pXml->GetEmmcBurnCfg();
}

void MiddleLayer::SetEmmcBurnCfg(std::string strPath, std::vector<BurnDevCfg> vec)
{
    auto pXml = XmlClass::GetInstance();
    pXml->SetEmmcBurnCfg(vec);
    pXml->SaveXml(strPath);
}

std::vector<BurnDevCfg> MiddleLayer::GetSpiBurnCfg(std::string strPath)
{
    auto pXml = XmlClass::GetInstance();
    pXml->LoadXml(strPath);
    return pXml->GetSpiBurnCfg();
}

void MiddleLayer::SetSpiBurnCfg(std::string strPath, std::vector<BurnDevCfg> vec)
{
    auto pXml = XmlClass::GetInstance();
    pXml->SetSpiBurnCfg(vec);
    pXml->SaveXml(strPath);
}
