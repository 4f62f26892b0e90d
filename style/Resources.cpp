#include "Resources.h"

#include <QtGlobal>
#include <mutex>

static void InitStyleResource()
{
    Q_INIT_RESOURCE(style);
}

void KestraInitResources()
{
    static std::once_flag once;
    std::call_once(once, InitStyleResource);
}
