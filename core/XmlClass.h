#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One partition of the upgrade table.
struct ImageSection
{
    uint8_t bChecked = 0;
    std::string strId;
    unsigned long long ullStartAddr = 0;
    unsigned long long ullSize = 0;
    std::string strSectionName;
    std::string strImagePath;
    std::string strDirPath;
};

// One module of the module-test list.
struct ModuleInfo
{
    uint8_t bChecked = 0;
    std::string strName;
    std::string strResult;
};

// The settings of one burn device kind (eMMC or SPI flash).
struct BurnDevCfg
{
    uint16_t usVid = 0;
    uint16_t usPid = 0;
    std::string strImagePath;
    std::string strSocPath;
    uint8_t bMdk = 0;
};

// Reads a configuration number: decimal digits only, blanks around them allowed, at most uMax.
// False (uValue untouched) for anything else: signs, other characters, an empty text, overflow.
bool ParseConfigNumber(const std::string& strText, unsigned long long uMax, unsigned long long& uValue);

// In-memory model of config/InitPara.xml: loads the whole file, saves the whole model.
class XmlClass
{
public:
    static std::shared_ptr<XmlClass> GetInstance();

    XmlClass();

    void Clear();
    // Replaces the model by the file's content; a missing or malformed file leaves it empty
    // (so does anything at the path that is not a regular file, or a file nested deeper than
    // kMaxDepth), missing keys and unreadable numbers give their defaults. False when the file
    // could not be read or parsed (the model is then empty), so a caller can tell that from an
    // empty file.
    bool LoadXml(std::string strPath);
    // Writes a temporary file beside strPath and renames it over the old one; false (and a
    // level-3 record) when that fails, the old file then stays as it was.
    bool SaveXml(std::string strPath);

    std::list<ImageSection> GetImageSections() const;
    std::list<std::string> GetBlackList() const;
    std::list<ModuleInfo> GetModules() const;
    std::map<std::string, std::string> GetParaCfg() const;
    std::vector<BurnDevCfg> GetEmmcBurnCfg() const;
    std::vector<BurnDevCfg> GetSpiBurnCfg() const;

    void SetImageSections(const std::list<ImageSection>& lst);
    void SetModules(const std::list<ModuleInfo>& lst);
    void SetParaCfg(const std::map<std::string, std::string>& map);
    void SetEmmcBurnCfg(const std::vector<BurnDevCfg>& vec);
    void SetSpiBurnCfg(const std::vector<BurnDevCfg>& vec);

    // The records a section holds when the file has no entry for it. Pages that read element 0
    // of a section use these when the model came back empty (missing or malformed file).
    static ImageSection DefaultImageSection(unsigned uIndex);
    static ModuleInfo DefaultModule();
    static BurnDevCfg DefaultEmmcBurnCfg();
    static BurnDevCfg DefaultSpiBurnCfg();
    static std::string DefaultBlackListName();
    static std::pair<std::string, std::string> DefaultParaCfg();

    // Most entries a list can hold in the file (its count is 8 bits).
    static constexpr unsigned kMaxEntries = 255;
    // Deepest nesting of elements a file may have. The model reads three levels (root, section,
    // entry); a file nested deeper than this is not a configuration and loads as malformed.
    static constexpr unsigned kMaxDepth = 32;

private:
    // The file's bytes for the current model.
    std::string ToXml() const;

    std::list<ImageSection> m_lstImageSection;
    std::list<std::string> m_lstBlackList;
    std::list<ModuleInfo> m_lstModule;
    std::vector<BurnDevCfg> m_vecEmmcBurnCfg;
    std::vector<BurnDevCfg> m_vecSpiBurnCfg;
    std::map<std::string, std::string> m_mapParaCfg;
};
