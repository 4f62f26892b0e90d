#pragma once

#include <QString>

// Operation codes of UsbBootClient::WriteDevCmd and the client's current operation.
enum OperType
{
    OPER_NONE = -1,       // no operation yet, or the last one was withdrawn; matches no console rule
    EMMC_BURN = 0,        // "l2emmc eMMCimg"
    EMMC_ERASE_RUN = 1,   // second stage of an erase, reached by the client itself
    EMMC_ERASE = 2,       // first stage of an erase: "mmc part"
    SPI_BURN = 3,         // "imgload usbs SpiFlash/<name> ..."
};

// The client's state; also the iStatus of SendDevStartStatus (pages see 1, 2 and 6).
enum BootClientState
{
    RESET = 0,
    NOT_READY = 1,
    READY = 2,
    RUNNING = 3,
    FAILED = 4,
    DONE = 5,
    REMOVED = 6,  // reported only, never stored
};

// One item of a U-Boot operation: an image file, the userdata format target, an erase target or
// the SPI-flash file, with its share of the operation's progress.
struct ImageFileRecord
{
    QString strName;
    int iWeight = 0;
    QString strModifyTime;  // "yyyy-MM-dd hh:mm:ss" for image files, else empty
};
