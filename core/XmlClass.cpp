#include "XmlClass.h"

std::shared_ptr<XmlClass> XmlClass::GetInstance()
{
    static std::shared_ptr<XmlClass> s_pInstance = std::make_shared<XmlClass>();
    return s_pInstance;
}

XmlClass::XmlClass() { Clear(); }

void XmlClass::Clear()
{
    m_lstImageSection.clear();
    m_lstBlackList.clear();
    m_lstModule.clear();
    m_vecEmmcBurnCfg.clear();
    m_vecSpiBurnCfg.clear();
    m_mapParaCfg.clear();
}

void XmlClass::LoadXml(std::string) { Clear(); }
bool XmlClass::SaveXml(std::string) { return false; }

std::list<ImageSection> XmlClass::GetImageSections() const { return m_lstImageSection; }
std::list<std::string> XmlClass::GetBlackList() const { return m_lstBlackList; }
std::list<ModuleInfo> XmlClass::GetModules() const { return m_lstModule; }
std::map<std::string, std::string> XmlClass::GetParaCfg() const { return m_mapParaCfg; }
std::vector<BurnDevCfg> XmlClass::GetEmmcBurnCfg() const { return m_vecEmmcBurnCfg; }
std::vector<BurnDevCfg> XmlClass::GetSpiBurnCfg() const { return m_vecSpiBurnCfg; }

void XmlClass::SetImageSections(const std::list<ImageSection>& lst) { m_lstImageSection = lst; }
void XmlClass::SetModules(const std::list<ModuleInfo>& lst) { m_lstModule = lst; }
void XmlClass::SetParaCfg(const std::map<std::string, std::string>& map) { m_mapParaCfg = map; }
void XmlClass::SetEmmcBurnCfg(const std::vector<BurnDevCfg>& vec) { m_vecEmmcBurnCfg = vec; }
void XmlClass::SetSpiBurnCfg(const std::vector<BurnDevCfg>& vec) { m_vecSpiBurnCfg = vec; }

ImageSection XmlClass::DefaultImageSection(unsigned uIndex)
{
    ImageSection s;
    s.strId = "sdn";
    s.ullStartAddr = uIndex;
    s.ullSize = uIndex;
    s.strSectionName = "none";
    s.strImagePath = "...";
    return s;
}
ModuleInfo XmlClass::DefaultModule() { return ModuleInfo{0, "none", "none"}; }
BurnDevCfg XmlClass::DefaultEmmcBurnCfg()
{
    return BurnDevCfg{0x06CB, 0x00B1, "./images_vs680/eMMCimg/", "./images_vs680/UBoot_MDK", 0};
}
BurnDevCfg XmlClass::DefaultSpiBurnCfg()
{
    return BurnDevCfg{0x06CB, 0x00B1, "./images_vs680/SpiFlash/spi_uboot_en.bin", "./images_vs680/UBoot_MDK", 0};
}
std::string XmlClass::DefaultBlackListName() { return "fastboot"; }
std::pair<std::string, std::string> XmlClass::DefaultParaCfg() { return {"none", "..."}; }
