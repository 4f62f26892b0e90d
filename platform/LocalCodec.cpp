#include "LocalCodec.h"

#include <QTextCodec>

void SetLocalCodecUtf8()
{
    QTextCodec* pSys = QTextCodec::codecForLocale();
    const int mib = pSys ? pSys->mibEnum() : 3;
    // 3 = US-ASCII, 4 = ISO-8859-1, 106 = UTF-8
    if (mib == 106)
        return;
    if (mib == 3 || mib == 4 || pSys == nullptr)
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}
