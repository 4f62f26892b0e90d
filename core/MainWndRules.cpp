#include "MainWndRules.h"

#include <QDir>
#include <QLocale>

QSize MainWndRules::InitialSize(int iWidth, int iHeight)
{
    float fW = 0.7f;
    float fH = 0.7f;
    if (iWidth == 800)
    {
        fW = 1.0f;
        fH = 0.9f;
    }
    const float fWidth = static_cast<float>(iWidth) * fW;
    const float fHeight = static_cast<float>(iHeight) * fH;
    return QSize(static_cast<int>(fWidth), static_cast<int>(fHeight));
}

QSize MainWndRules::AdjustedSize(int iWidth, int iHeight, double dLogicalDpi)
{
    const double dScale = dLogicalDpi / 96.0;
    float fW = 0.5f;
    float fH = 0.5f;
    if (iWidth == 800)
    {
        fW = 0.9f;
        fH = 0.8f;
    }
    const double dWidth = iWidth * dScale * static_cast<double>(fW);
    const double dHeight = iHeight * dScale * static_cast<double>(fH);
    return QSize(static_cast<int>(dWidth), static_cast<int>(dHeight));
}

bool MainWndRules::IsChineseUi(const QStringList& lstUiLanguages)
{
    if (lstUiLanguages.isEmpty())
        return false;
    const QLocale locale(lstUiLanguages.first());
    return locale.language() == QLocale::Chinese && locale.country() == QLocale::China;
}

QString MainWndRules::LogFolder(const QString& strTyped)
{
    QString strFolder = QDir::fromNativeSeparators(strTyped);
    if (!strFolder.isEmpty() && !strFolder.endsWith(QLatin1Char('/')))
        strFolder += QLatin1Char('/');
    return strFolder;
}
