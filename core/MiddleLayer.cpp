#include "MiddleLayer.h"

#include "Log.h"

MiddleLayer::MiddleLayer()
{
    InitLog(7);
}

MiddleLayer::~MiddleLayer() = default;
