#pragma once

// Fake adb and fastboot for tests (and benchmarks) of everything that drives Android boards.
//
// The object makes a temporary folder with
//   app/          the application directory; KESTRA_APP_DIR points here while the object lives
//                 (and, by default, the working directory, so the diagnostic log lands here too)
//   Adb/adb, Adb/fastboot   POSIX sh scripts, found by the command layer as "Adb/ beside the
//                 application directory"
//   state/        what the scripts read and write:
//     calls.log   every run: a line "@call <tool> <pid>", then one line per argument
//     pids        the pid of every fake process and of the children they hang in
//     shell.log   every line the fake board shell received (markers left out)
//     flashed.log every file the built-in flash took: the partition, a blank, the file's md5;
//                 "userdata wiped" for a fastboot run that took the -w option
//     mode        the board's mode as the tools see it: adb | fastboot | none
//     serial      its serial number;  vars/<name>  the values "fastboot getvar <name>" gives
//     answers/<tool>/<NNNN>/  prepared answers, tried in order before the built-in behaviour:
//                 args (a sh case pattern matched against the arguments joined by blanks),
//                 out, err (printed to stdout / stderr), script (sourced, for interleaved output),
//                 rc (exit status), delay (seconds slept first), mode (hang | waiting | end),
//                 once (used up by its first match)
//     shell/<NNNN>/  the same for lines of the board shell, with cmd in place of args ("su"
//                 included); mode end ends the whole session (an unplugged board)
//     board.fifo  present while a SimAndroidBoard listens: the tools ask it to switch modes
//
// Built-in behaviour (when no prepared answer matches), following the board's mode:
// Arguments are read as Debian's tools read them: fastboot takes an option (-w, -s SERIAL,
// -h/--help, anything else beginning with "-" is refused) anywhere on its command line up to a
// "--", and "adb push" its own options up to a "--"; after "--" every word is a command word.
//   adb: start-server, kill-server; devices lists the board in adb mode; reboot [bootloader],
//   root, push, shell (a session: reads lines, honours the command layer's echoed markers,
//   knows getprop ro.serialno / ro.build.version.sdk, sync, touch, echo, su; "reboot" ends it
//   and reboots the board; anything else is "not found"); other commands without a board in
//   adb mode print "error: no devices/emulators found".
//   fastboot: devices lists the board in fastboot mode; getvar, flash (OKAY for an existing
//   file), erase, flashing lock|unlock, reboot; with no board in fastboot mode every other
//   command prints "< waiting for any device >" and hangs, as the real one does.
// "adb reboot bootloader" switches the board to fastboot mode, "fastboot reboot" and the shell's
// "reboot" back to adb; with a SimAndroidBoard attached the board also leaves and comes back on
// the simulated USB bus.
// The fakes run as "fake-adb" and "fake-fastboot": a Kestra started on the machine meanwhile
// ends processes named adb and fastboot as it starts, and would end a test's fakes.
// The fakes point KESTRA_APP_DIR at their folder while they live: make them before a
// UsbTestbed (and let them go after it), since changing the environment while the testbed's
// thread starts can crash that thread as it reads the environment.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FakeAndroidTools
{
public:
    struct Answer
    {
        QByteArray out;
        QByteArray err;
        QByteArray script;
        int iExit = 0;
        QString strDelaySec; // e.g. "0.2"; empty: none
        QString strMode;     // "", "hang", "waiting" or "end"
        bool bOnce = false;
    };
    struct Call
    {
        QString strTool;
        qint64 pid = 0;
        QStringList args;
    };

    explicit FakeAndroidTools(bool bChdir = true);
    ~FakeAndroidTools();
    FakeAndroidTools(const FakeAndroidTools&) = delete;
    FakeAndroidTools& operator=(const FakeAndroidTools&) = delete;

    bool IsValid() const { return m_bValid; }
    QString Root() const { return m_dir.path(); }
    QString AppDir() const { return m_dir.filePath(QStringLiteral("app")); }
    QString ToolDir() const { return m_dir.filePath(QStringLiteral("Adb")); }
    QString StateDir() const { return m_dir.filePath(QStringLiteral("state")); }
    QString ToolPath(const QString& strTool) const { return ToolDir() + QLatin1Char('/') + strTool; }

    void SetMode(const QString& strMode);
    QString Mode() const;
    void SetSerial(const QString& strSerial);
    void SetVar(const QString& strName, const QString& strValue);

    // An answer for host command lines of strTool ("adb" or "fastboot") whose arguments, joined
    // by blanks, match strPattern (sh case pattern: * and ? are wildcards).
    void AddAnswer(const QString& strTool, const QString& strPattern, const Answer& a);
    void AnswerText(const QString& strTool, const QString& strPattern, const QByteArray& out, int iExit = 0);
    void AnswerHang(const QString& strTool, const QString& strPattern);
    void AnswerWaiting(const QString& strTool, const QString& strPattern);
    // An answer for lines of the board shell.
    void AddShellAnswer(const QString& strPattern, const Answer& a);
    void ShellText(const QString& strPattern, const QByteArray& out, int iStatus = 0);

    QList<Call> Calls() const;
    QList<Call> Calls(const QString& strTool) const;
    QStringList ShellLines() const;
    // "partition md5" for every file the built-in flash took, in order.
    QStringList Flashed() const;
    // Every process the fakes ran, and whether any of them is still alive (zombies count as gone).
    QList<qint64> Pids() const;
    bool AnyAlive() const;
    static bool IsAlive(qint64 pid);
    // Alive and still one of the fakes (pids get reused).
    bool IsOurs(qint64 pid) const;
    void ClearLogs();

private:
    void WriteState(const QString& strRel, const QByteArray& data) const;
    QByteArray ReadState(const QString& strRel) const;
    void WriteAnswer(const QString& strFolder, const QString& strPatternFile, const QString& strPattern,
                     const Answer& a);

    QTemporaryDir m_dir;
    bool m_bValid = false;
    int m_iNext = 0;
    QByteArray m_oldAppDir;
    bool m_bHadAppDir = false;
    QString m_strOldCwd;
};
