#include "ParamBench.h"

#include <QMessageBox>
#include <QtTest>

#include "GlobalClass.h"
#include "MiddleLayer.h"
#include "ModalHook.h"

ParamBench::ParamBench() : m_board(m_bed)
{
    m_board.AttachTools(m_tools);
    m_board.Plug(SimAndroidBoard::Mode::Adb);
    // As in the program, the pages are made while another page is selected: they count nothing
    // until the parameter page is (a count update would end a serial-number operation).
    GlobalClass::GetInstance()->m_iWorkMode = ModeImageBurn;
    m_pHost = std::make_unique<ParaCfgWnd>();
    Key().SetRetryPaceMs(20);
    SnMac().SetRetryPaceMs(20);
    m_pLogSpy = std::make_unique<QSignalSpy>(m_pHost.get(), &ParaCfgWnd::SendLog);
    m_pEditSpy = std::make_unique<QSignalSpy>(m_pHost.get(), &ParaCfgWnd::SendEdit);
    QObject::connect(
        GlobalClass::GetInstance()->m_pMiddleLayer.get(), &MiddleLayer::CmdResult, &m_resultContext,
        [this](int iCmdCode, int, int) { m_lstResultCodes << iCmdCode; }, Qt::QueuedConnection);
    m_pHost->resize(700, 600);
    m_pHost->show();
    // As the main window does when the parameter page is selected.
    GlobalClass::GetInstance()->m_iWorkMode = ModeParaIdle;
    m_pHost->RefreshDevs();
}

ParamBench::~ParamBench()
{
    ModalHook::Set(nullptr);
    m_pHost.reset();
}

bool ParamBench::WaitOneBoard()
{
    return QTest::qWaitFor([this] {
        return m_pHost->ui.objDevStatus->text() == QStringLiteral("  检测到 1 个设备，可启动写入/读取  ") &&
               Key().ui.objBurn->isEnabled();
    });
}

QStringList ParamBench::Logs() const
{
    QStringList lst;
    for (const QList<QVariant>& args : *m_pLogSpy)
        lst << (args.at(1).toBool() ? QStringLiteral("+") : QStringLiteral("-")) + args.at(0).toString();
    return lst;
}

QList<bool> ParamBench::Edits() const
{
    QList<bool> lst;
    for (const QList<QVariant>& args : *m_pEditSpy)
        lst << args.at(0).toBool();
    return lst;
}

QStringList ParamBench::AdbCalls() const
{
    QStringList lst;
    for (const FakeAndroidTools::Call& c : m_tools.Calls(QStringLiteral("adb")))
        lst << c.args.join(QLatin1Char(' '));
    return lst;
}

void ParamBench::Clear()
{
    m_pLogSpy->clear();
    m_pEditSpy->clear();
    m_lstResultCodes.clear();
    m_tools.ClearLogs();
    m_lstBoxTexts.clear();
}

void ParamBench::AnswerAdb(const QString& strPattern, const QByteArray& out, const QString& strMode)
{
    FakeAndroidTools::Answer a;
    a.out = out;
    if (strMode == QLatin1String("opened, then gone"))
        a.script = "IFS= read -r line; m=${line#echo }; printf '%s\\n' \"${m%??}0\"; exit 0\n";
    else
        a.strMode = strMode;
    m_tools.AddAnswer(QStringLiteral("adb"), strPattern, a);
}

void ParamBench::AnswerBoxes(bool bYes, std::function<int(QDialog&)> fnOther)
{
    ModalHook::Set([this, bYes, fnOther](QDialog& dlg) {
        if (auto* pBox = qobject_cast<QMessageBox*>(&dlg))
        {
            m_lstBoxTexts << pBox->windowTitle() + QLatin1Char('|') + pBox->text();
            return int(bYes ? QMessageBox::Yes : QMessageBox::No);
        }
        return fnOther ? fnOther(dlg) : 0;
    });
}

bool ParamBench::WaitResult(int iCmdCode, int iMs)
{
    return QTest::qWaitFor([&] { return m_lstResultCodes.contains(iCmdCode); }, iMs);
}
