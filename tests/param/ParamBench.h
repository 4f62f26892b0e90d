#pragma once

#include <functional>
#include <memory>

#include <QSignalSpy>
#include <QStringList>

#include "FakeAndroidTools.h"
#include "ParaCfgWnd.h"
#include "SimAndroidBoard.h"

class QDialog;

// The parameter page on the simulated Android board: the fake adb, one board in adb mode that
// follows the fake tools' reboots, and the page host shown with the parameter page selected.
// It records what the host reported and answers the pages' questions.
class ParamBench
{
public:
    ParamBench();
    ~ParamBench();
    ParamBench(const ParamBench&) = delete;
    ParamBench& operator=(const ParamBench&) = delete;

    // Waits until the host's label says exactly one board (and the key page counted it too).
    bool WaitOneBoard();

    BurnKeyWnd& Key() { return *m_pHost->ui.objBurnKey; }
    BurnSNMACWnd& SnMac() { return *m_pHost->ui.objBurnSNMAC; }

    // The host's user-log lines since the last Clear, each "+" (success) or "-" (failure) and
    // the text.
    QStringList Logs() const;
    // The host's SendEdit values since the last Clear.
    QList<bool> Edits() const;
    // The adb command lines run since the last Clear, arguments joined by blanks.
    QStringList AdbCalls() const;
    QStringList ShellLines() const { return m_tools.ShellLines(); }
    void Clear();

    // An answer of the fake adb for the command lines matching strPattern: the output, then the
    // end (strMode ""), a hang after "waiting for any device" ("waiting"), or, for "adb shell",
    // a session that answers its opening and goes away ("opened, then gone").
    void AnswerAdb(const QString& strPattern, const QByteArray& out, const QString& strMode);

    // Answers every message box with Yes (or No) and keeps its text; other dialogs go to fnOther.
    void AnswerBoxes(bool bYes, std::function<int(QDialog&)> fnOther = {});
    QStringList BoxTexts() const { return m_lstBoxTexts; }

    // Waits until the command layer has delivered a result of the code (the kill's, say).
    bool WaitResult(int iCmdCode, int iMs = 15000);

    FakeAndroidTools m_tools; // before the testbed: see FakeAndroidTools.h
    UsbTestbed m_bed;
    SimAndroidBoard m_board;
    std::unique_ptr<ParaCfgWnd> m_pHost;
    std::unique_ptr<QSignalSpy> m_pLogSpy;
    std::unique_ptr<QSignalSpy> m_pEditSpy;

private:
    QStringList m_lstBoxTexts;
    // The codes of the command layer's results, recorded on this thread: the layer emits them on
    // its own thread, where a signal spy would append while this thread reads.
    QObject m_resultContext;
    QList<int> m_lstResultCodes;
};

// For main(): the preload that the simulated board needs, then a widget application.
#define PARAM_TEST_MAIN(TestClass)                                                                                     \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        UsbTestbed::EnsurePreload(argc, argv);                                                                         \
        QApplication app(argc, argv);                                                                                  \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
