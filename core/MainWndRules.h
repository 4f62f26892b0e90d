#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// Plain rules of the main window, kept free of widgets so tests check them directly.
namespace MainWndRules
{
// Start size on a w x h primary screen: 70 % of both, or all of the width and 90 % of the
// height on an 800-pixel-wide screen. Single-precision products, truncated.
QSize InitialSize(int iWidth, int iHeight);
// Size after a screen change, scaled by logical DPI / 96: 50 % of both, or 90 % x 80 % on an
// 800-pixel-wide screen. Double-precision products of the single-precision factors, truncated.
QSize AdjustedSize(int iWidth, int iHeight, double dLogicalDpi);
// True when the first user-interface language names Chinese as used in China.
bool IsChineseUi(const QStringList& lstUiLanguages);
// The folder the operator typed, made to end with a separator so the day's file lands inside.
QString LogFolder(const QString& strTyped);
}
