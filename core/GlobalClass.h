#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QFont>
#include <QMap>
#include <QString>

#include "SyncEvent.h"
#include "XmlClass.h"

class MiddleLayer;

// The current page or parameter operation.
enum WorkMode
{
    ModeImageBurn = 0,
    ModeImageOper = 1,
    ModeModuleTest = 3,
    ModeParaIdle = 20,
    ModeBurnKey = 21,
    ModeUpdateLogo = 22,
    ModeWriteSN = 23,
    ModeWriteMAC = 24,
    ModeReadSN = 25,
    ModeReadMAC = 26,
    ModeReadEmmcSize = 27,
};

// Process-wide state shared by the windows and worker threads.
class GlobalClass
{
public:
    static std::shared_ptr<GlobalClass> GetInstance();

    GlobalClass();
    ~GlobalClass();
    GlobalClass(const GlobalClass&) = delete;
    GlobalClass& operator=(const GlobalClass&) = delete;

    // Current local time as "%Y-%m-%d %H:%M:%S".
    std::string GetCurTime();
    // Appends strText and a line feed to strDir + "yyyy-MM-dd.txt"; the folder is created
    // when missing. An empty text touches nothing. False when the text did not reach the file
    // whole (folder or file not writable, disk full).
    bool SaveLog(std::string strDir, std::string strText);

    std::list<ImageSection> m_lstImageSection;
    std::list<std::string> m_lstBlackList;
    std::map<std::string, std::string> m_mapParaCfg;
    std::list<ModuleInfo> m_lstModule;
    std::vector<BurnDevCfg> m_vecEmmcBurnCfg;
    std::vector<BurnDevCfg> m_vecSpiBurnCfg;
    SyncEvent m_hLogEvent{SyncEvent::AutoReset, false};
    std::mutex m_mtxLog;
    QFont m_fontIcon;
    int m_iWorkMode = ModeImageBurn;
    QMap<QString, int> m_mapEmmcUserdata;
    std::shared_ptr<MiddleLayer> m_pMiddleLayer;
};
