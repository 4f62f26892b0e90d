#pragma once

// Helpers of the boot-logo tests: a stand-in for the operator at the page's message boxes, a
// fake ffmpeg, and the page's widgets by name.

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QStringList>

#include "ModalHook.h"

// Answers every message box of the pages in place of the operator, while it lives: with the
// given button if the box has it, else OK. The texts of the boxes are kept in order.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Yes) : m_answer(answer)
    {
        ModalHook::Set([this](QDialog& dlg) {
            auto* pBox = qobject_cast<QMessageBox*>(&dlg);
            if (!pBox)
                return int(QDialog::Rejected);
            m_texts << pBox->text();
            return int(pBox->button(m_answer) ? m_answer : QMessageBox::Ok);
        });
    }
    ~BoxAnswerer() { ModalHook::Set(nullptr); }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;
    void SetAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    QStringList m_texts;

private:
    QMessageBox::StandardButton m_answer;
};

// A fake ffmpeg in the application directory. Run n does what line n of <state>/plan says:
//   ok      writes the frame the size asks for, filled with the letter of the run (A, B, ...);
//           like the real one without an overwrite switch, it refuses an existing output file
//   short   two bytes less;   double   two frames (an animated picture);   none  exits 0, no file
//   fail    exits 1 without a file;   hang   never ends;   wait   waits for <state>/go, then ok
//   wait2   waits for <state>/go2, then ok
// Every run appends "@call <pid>" and its arguments to <state>/calls.
inline bool WriteFakeFfmpeg(const QString& strAppDir, const QString& strStateDir)
{
    QDir().mkpath(strStateDir);
    QByteArray script = R"SH(#!/bin/sh
STATE='@STATE@'
printf '%s\n' "@call $$" "$@" >> "$STATE/calls"
n=$(cat "$STATE/n" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$STATE/n"
act=$(sed -n "${n}p" "$STATE/plan")
out=$9
w=${6%x*}
h=${6#*x}
bytes=$((w * h * 2))
letter=$(printf "\\$(printf %o $((64 + n)))")
case $act in
wait) while [ ! -e "$STATE/go" ]; do sleep 0.02; done; act=ok ;;
wait2) while [ ! -e "$STATE/go2" ]; do sleep 0.02; done; act=ok ;;
esac
case $act in
ok) if [ -e "$out" ]; then echo "File '$out' already exists. Exiting." >&2; exit 1; fi ;;
short) bytes=$((bytes - 2)) ;;
double) bytes=$((bytes * 2)) ;;
none) exit 0 ;;
fail) echo "Invalid data found when processing input" >&2; exit 1 ;;
hang) exec sleep 1000 ;;
esac
head -c "$bytes" /dev/zero | tr '\000' "$letter" > "$out"
exit 0
)SH";
    script.replace("@STATE@", strStateDir.toLocal8Bit());
    const QString strPath = strAppDir + QStringLiteral("/ffmpeg");
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(script) != script.size())
        return false;
    f.close();
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The runs of the fake ffmpeg: their arguments, in order.
inline QList<QStringList> FakeFfmpegRuns(const QString& strStateDir)
{
    QList<QStringList> runs;
    QFile f(strStateDir + QStringLiteral("/calls"));
    if (!f.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : f.readAll().split('\n'))
    {
        if (line.startsWith("@call "))
            runs.append(QStringList());
        else if (!runs.isEmpty() && !line.isEmpty())
            runs.last().append(QString::fromUtf8(line));
    }
    return runs;
}

// The process ids of the fake ffmpeg's runs, in order.
inline QList<qint64> FakeFfmpegPids(const QString& strStateDir)
{
    QList<qint64> pids;
    QFile f(strStateDir + QStringLiteral("/calls"));
    if (f.open(QIODevice::ReadOnly))
    {
        for (const QByteArray& line : f.readAll().split('\n'))
        {
            if (line.startsWith("@call "))
                pids.append(line.mid(6).toLongLong());
        }
    }
    return pids;
}

inline bool WritePlan(const QString& strStateDir, const QStringList& plan)
{
    QFile::remove(strStateDir + QStringLiteral("/n"));
    QFile::remove(strStateDir + QStringLiteral("/calls"));
    QFile::remove(strStateDir + QStringLiteral("/go"));
    QFile::remove(strStateDir + QStringLiteral("/go2"));
    QFile f(strStateDir + QStringLiteral("/plan"));
    const QByteArray data = plan.join(QLatin1Char('\n')).toUtf8() + '\n';
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

template <typename T = QPushButton>
T* Child(QObject& page, const char* pName)
{
    return page.findChild<T*>(QString::fromLatin1(pName));
}
