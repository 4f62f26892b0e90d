#include "ImageOperWnd.h"

ImageOperWnd::ImageOperWnd(QWidget* parent) : QWidget(parent) {}
