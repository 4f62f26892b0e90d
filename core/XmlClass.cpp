#include "XmlClass.h"

#include <limits>
#include <sstream>

#include <QString>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"

using boost::property_tree::ptree;

namespace
{
const char* const kBlanks = " \t\r\n\v\f";

// Reads one key as a number: digits only (blanks around them allowed), at most uMax.
// Anything else, or a missing key, gives the default.
unsigned long long ReadNumber(const ptree& pt, const std::string& strKey, unsigned long long uDefault,
                              unsigned long long uMax)
{
    const auto text = pt.get_optional<std::string>(strKey);
    if (!text)
        return uDefault;
    unsigned long long uValue = 0;
    return ParseConfigNumber(*text, uMax, uValue) ? uValue : uDefault;
}

template <class T>
T ReadNumberAs(const ptree& pt, const std::string& strKey, T def)
{
    return static_cast<T>(ReadNumber(pt, strKey, def, std::numeric_limits<T>::max()));
}

std::string ReadText(const ptree& pt, const std::string& strKey, const std::string& strDefault)
{
    return pt.get<std::string>(strKey, strDefault);
}

// The count a list is saved with: 8 bits can't count more than 255 entries, so only the first
// 255 go to the file.
std::size_t CountToSave(std::size_t uSize, const char* pSection)
{
    if (uSize <= XmlClass::kMaxEntries)
        return uSize;
    KLOG(error) << "configuration section " << pSection << " holds " << uSize << " entries, saving the first "
                << XmlClass::kMaxEntries;
    return XmlClass::kMaxEntries;
}

// Writes a section's count, then its entries in order with their index from 0; at most
// kMaxEntries of them.
template <class Container, class PutEntry>
void PutSection(ptree& root, const char* pSection, const char* pCountKey, const Container& entries, PutEntry putEntry)
{
    const std::size_t uCount = CountToSave(entries.size(), pSection);
    root.put(std::string(pSection) + "." + pCountKey, uCount);
    std::size_t i = 0;
    for (auto it = entries.begin(); i < uCount; ++it, ++i)
        putEntry(*it, i);
}

std::string ErrnoText(int iErr) { return std::system_category().message(iErr); }

// Writes the bytes to a new file in the same folder and renames it over strPath once every byte
// is on disk, so a failure at any step leaves the old file as it was. A new file gets the usual
// permissions (umask applies), a replaced one keeps its own.
bool WriteFileAtomically(const std::string& strPath, const std::string& strData, std::string& strError)
{
    static std::atomic<unsigned> s_uSerial{0};
    std::string strTmp;
    int fd = -1;
    for (int iTry = 0; iTry < 100 && fd < 0; ++iTry)
    {
        strTmp = strPath + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(s_uSerial++);
        fd = ::open(strTmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        strError = ErrnoText(errno);
        return false;
    }

    const auto fail = [&](int iErr) {
        strError = ErrnoText(iErr);
        if (fd >= 0)
            ::close(fd);
        ::unlink(strTmp.c_str());
        return false;
    };

    struct stat st {};
    if (::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);

    std::size_t uDone = 0;
    while (uDone < strData.size())
    {
        const ssize_t n = ::write(fd, strData.data() + uDone, strData.size() - uDone);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        uDone += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    const int iClose = ::close(fd);
    fd = -1;
    if (iClose != 0)
        return fail(errno);
    if (::rename(strTmp.c_str(), strPath.c_str()) != 0)
        return fail(errno);
    // The rename itself reaches the disk with the folder.
    const std::size_t uSlash = strPath.find_last_of('/');
    const std::string strDir = uSlash == std::string::npos ? "." : strPath.substr(0, uSlash + 1);
    const int dirFd = ::open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// The file's bytes, when strPath names a regular file that can be read. Anything else (a
// FIFO, a device, a folder) counts as missing: opening or reading it could block for ever.
bool ReadRegularFile(const std::string& strPath, std::string& strData)
{
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool bOk = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    strData.clear();
    char buf[65536];
    while (bOk)
    {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            bOk = n == 0;
            break;
        }
        strData.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bOk;
}

// True when the bytes are one well-formed XML document without a document type declaration,
// its elements nested at most XmlClass::kMaxDepth deep. The property-tree reader recurses once
// per level, so a deeper file must never reach it; nor may a declaration, whose text that
// reader skips by rules of its own and could take for elements. This check reads the very
// bytes that reader reads, character for character (UTF-8 when they are valid UTF-8, else one
// byte one character), without recursing.
bool IsLoadableXml(const std::string& strData)
{
    std::size_t uSkip = 0;
    if (strData.compare(0, 3, "\xEF\xBB\xBF") == 0)
        uSkip = 3; // a UTF-8 byte order mark, which the property-tree reader skips too
    if (strData.size() - uSkip > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    const char* p = strData.data() + uSkip;
    const int iLen = static_cast<int>(strData.size() - uSkip);

    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QString strText = QTextCodec::codecForName("UTF-8")->toUnicode(p, iLen, &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        strText = QString::fromLatin1(p, iLen);
    // Names and paths may hold control characters, which the writer puts out as they stand
    // (XML has no way to write them) and the property-tree reader takes as they stand; this
    // reader would refuse the whole file for them. They are no markup, so the check reads a
    // name character in their place.
    for (QChar& c : strText)
    {
        const ushort u = c.unicode();
        if ((u != 0 && u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            c = QLatin1Char('_');
    }

    // Read from text, the reader ignores the encoding the declaration names.
    QXmlStreamReader reader(strText);
    int iDepth = 0;
    while (!reader.atEnd())
    {
        switch (reader.readNext())
        {
        case QXmlStreamReader::StartElement:
            if (++iDepth > static_cast<int>(XmlClass::kMaxDepth))
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --iDepth;
            break;
        case QXmlStreamReader::DTD:
            return false;
        default:
            break;
        }
    }
    return !reader.hasError();
}

std::string Entry(const char* pSection, const char* pPrefix, std::size_t uIndex)
{
    return std::string(pSection) + "." + pPrefix + std::to_string(uIndex) + ".<xmlattr>.";
}
}

bool ParseConfigNumber(const std::string& strText, unsigned long long uMax, unsigned long long& uValue)
{
    const std::size_t uBegin = strText.find_first_not_of(kBlanks);
    if (uBegin == std::string::npos)
        return false;
    const std::size_t uEnd = strText.find_last_not_of(kBlanks) + 1;
    unsigned long long v = 0;
    for (std::size_t i = uBegin; i < uEnd; ++i)
    {
        const char c = strText[i];
        if (c < '0' || c > '9')
            return false;
        const unsigned d = static_cast<unsigned>(c - '0');
        if (v > (uMax - d) / 10)
            return false;
        v = v * 10 + d;
    }
    uValue = v;
    return true;
}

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

bool XmlClass::LoadXml(std::string strPath)
{
    Clear();
    if (strPath.empty())
        return false;

    // Missing, not a regular file, or malformed: the model stays empty.
    std::string strData;
    if (!ReadRegularFile(strPath, strData) || !IsLoadableXml(strData))
        return false;
    ptree pt;
    try
    {
        std::istringstream iss(strData);
        boost::property_tree::read_xml(iss, pt);
    }
    catch (const std::exception&)
    {
        return false;
    }

    const std::string strBlack = "root.imageblacklist";
    const unsigned uBlack = ReadNumberAs<uint8_t>(pt, strBlack + ".sectioncnt", 2);
    for (unsigned i = 0; i < uBlack; ++i)
        m_lstBlackList.push_back(
            ReadText(pt, Entry(strBlack.c_str(), "section", i) + "sectionname", DefaultBlackListName()));

    const std::string strSect = "root.imagesection";
    const unsigned uSect = ReadNumberAs<uint8_t>(pt, strSect + ".sectioncnt", 10);
    for (unsigned j = 0; j < uSect; ++j)
    {
        const ImageSection def = DefaultImageSection(j);
        const std::string strKey = Entry(strSect.c_str(), "section", j);
        ImageSection s;
        s.strDirPath = ReadText(pt, strSect + ".imagepath", def.strDirPath);
        s.bChecked = ReadNumberAs<uint8_t>(pt, strKey + "checked", def.bChecked);
        s.strId = ReadText(pt, strKey + "id", def.strId);
        s.ullStartAddr = ReadNumberAs<unsigned long long>(pt, strKey + "startaddr", def.ullStartAddr);
        s.ullSize = ReadNumberAs<unsigned long long>(pt, strKey + "size", def.ullSize);
        s.strSectionName = ReadText(pt, strKey + "sectionname", def.strSectionName);
        s.strImagePath = ReadText(pt, strKey + "imagepath", def.strImagePath);
        m_lstImageSection.push_back(s);
    }

    const std::string strPara = "root.paracfg";
    const unsigned uPara = ReadNumberAs<uint8_t>(pt, strPara + ".cfgcnt", 5);
    const auto defPara = DefaultParaCfg();
    for (unsigned k = 0; k < uPara; ++k)
    {
        const std::string strKey = Entry(strPara.c_str(), "para", k);
        // The first of equal names wins.
        m_mapParaCfg.emplace(ReadText(pt, strKey + "paraname", defPara.first),
                             ReadText(pt, strKey + "parapath", defPara.second));
    }

    const std::string strModule = "root.module";
    const unsigned uModule = ReadNumberAs<uint8_t>(pt, strModule + ".modulecnt", 5);
    const ModuleInfo defModule = DefaultModule();
    for (unsigned l = 0; l < uModule; ++l)
    {
        const std::string strKey = Entry(strModule.c_str(), "module", l);
        ModuleInfo m;
        m.bChecked = ReadNumberAs<uint8_t>(pt, strKey + "checked", defModule.bChecked);
        m.strName = ReadText(pt, strKey + "name", defModule.strName);
        m.strResult = ReadText(pt, strKey + "result", defModule.strResult);
        m_lstModule.push_back(m);
    }

    const auto readDevs = [&pt](const std::string& strSection, const BurnDevCfg& def, bool bMdk) {
        std::vector<BurnDevCfg> vec;
        const unsigned uDevs = ReadNumberAs<uint8_t>(pt, strSection + ".devcnt", 1);
        for (unsigned m = 0; m < uDevs; ++m)
        {
            const std::string strKey = Entry(strSection.c_str(), "dev", m);
            BurnDevCfg d = def;
            d.usVid = ReadNumberAs<uint16_t>(pt, strKey + "vid", def.usVid);
            d.usPid = ReadNumberAs<uint16_t>(pt, strKey + "pid", def.usPid);
            d.strImagePath = ReadText(pt, strKey + "imagepath", def.strImagePath);
            d.strSocPath = ReadText(pt, strKey + "socpath", def.strSocPath);
            if (bMdk)
                d.bMdk = ReadNumberAs<uint8_t>(pt, strKey + "mdk", def.bMdk);
            vec.push_back(d);
        }
        return vec;
    };
    m_vecEmmcBurnCfg = readDevs("root.emmcburn", DefaultEmmcBurnCfg(), true);
    m_vecSpiBurnCfg = readDevs("root.spiburn", DefaultSpiBurnCfg(), false);
    return true;
}

std::string XmlClass::ToXml() const
{
    ptree pt;
    ptree& root = pt.put_child("root", ptree());

    PutSection(root, "imageblacklist", "sectioncnt", m_lstBlackList, [&root](const std::string& strName, std::size_t i) {
        root.put(Entry("imageblacklist", "section", i) + "sectionname", strName);
    });

    PutSection(root, "imagesection", "sectioncnt", m_lstImageSection, [&root](const ImageSection& s, std::size_t i) {
        // One folder for the whole table: the last partition's is what the file keeps.
        root.put("imagesection.imagepath", s.strDirPath);
        const std::string strKey = Entry("imagesection", "section", i);
        root.put(strKey + "checked", static_cast<unsigned>(s.bChecked));
        root.put(strKey + "id", s.strId);
        root.put(strKey + "startaddr", s.ullStartAddr);
        root.put(strKey + "size", s.ullSize);
        root.put(strKey + "sectionname", s.strSectionName);
        root.put(strKey + "imagepath", s.strImagePath);
    });

    PutSection(root, "paracfg", "cfgcnt", m_mapParaCfg,
               [&root](const std::pair<const std::string, std::string>& para, std::size_t i) {
                   const std::string strKey = Entry("paracfg", "para", i);
                   root.put(strKey + "paraname", para.first);
                   root.put(strKey + "parapath", para.second);
               });

    PutSection(root, "module", "modulecnt", m_lstModule, [&root](const ModuleInfo& m, std::size_t i) {
        const std::string strKey = Entry("module", "module", i);
        root.put(strKey + "checked", static_cast<unsigned>(m.bChecked));
        root.put(strKey + "name", m.strName);
    });

    const auto putDev = [&root](const char* pSection, bool bMdk) {
        return [&root, pSection, bMdk](const BurnDevCfg& d, std::size_t i) {
            const std::string strKey = Entry(pSection, "dev", i);
            root.put(strKey + "vid", d.usVid);
            root.put(strKey + "pid", d.usPid);
            root.put(strKey + "imagepath", d.strImagePath);
            root.put(strKey + "socpath", d.strSocPath);
            if (bMdk)
                root.put(strKey + "mdk", static_cast<unsigned>(d.bMdk));
        };
    };
    PutSection(root, "emmcburn", "devcnt", m_vecEmmcBurnCfg, putDev("emmcburn", true));
    PutSection(root, "spiburn", "devcnt", m_vecSpiBurnCfg, putDev("spiburn", false));

    std::ostringstream oss;
    boost::property_tree::write_xml(oss, pt, boost::property_tree::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    return oss.str();
}

bool XmlClass::SaveXml(std::string strPath)
{
    std::string strXml;
    try
    {
        strXml = ToXml();
    }
    catch (const std::exception& e)
    {
        KLOG(error) << "configuration not saved to " << strPath << ": " << e.what();
        return false;
    }

    std::string strError;
    if (!WriteFileAtomically(strPath, strXml, strError))
    {
        KLOG(error) << "configuration not saved to " << strPath << ": " << strError;
        return false;
    }
    return true;
}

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
