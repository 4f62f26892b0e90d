#include "ParaCfgWnd.h"

ParaCfgWnd::ParaCfgWnd(QWidget* parent) : QWidget(parent) {}
