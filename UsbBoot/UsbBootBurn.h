#pragma once

// The USB-boot service: finds boards in USB boot mode, serves them the files they ask for over
// USB and bridges each board's console to a telnet client on a TCP port. Its state is
// process-wide; this class only starts, stops and wires it. StartBurn runs once per process.

#include <functional>
#include <string>

// A board was opened (true) or left service (false). The path is valid during the call only.
// The attach report of a scan is made while the service's board table is locked: the receiver
// must not call back into the service from it.
using DevAttachCallback = std::function<void(bool bAttached, char* pDevPath)>;
// A board is ready for its telnet client; the next connection accepted is bound to it.
using ConnDevCallback = std::function<void(char* pDevPath)>;
// A board in USB boot mode was found but can't be opened for want of permission. Said once per
// path until the board is opened, from a scan, under the same lock as the attach report.
using DevDeniedCallback = std::function<void(char* pDevPath)>;

class UsbBootBurn
{
public:
    // Starts the listener on `iPort` and the service loop. Call once, after the callbacks are set.
    // `strImgDir` ends with "/"; every served file is below it.
    void StartBurn(int iVendorId, int iProductId, std::string strImgDir, int iPort);
    // Stops the service: after a pause of 500 ms every thread is told to end, the callbacks
    // are detached (calls in flight are waited for), and the service's threads are joined, so
    // no report reaches a receiver after this returns. Safe to call more than once.
    void StopBurn();
    // Replace a callback; calls of the previous one in flight are waited for (unless made from
    // within a callback), so the previous receiver gets no report after this returns.
    void SetDevAttachCallback(DevAttachCallback cb);
    void SetConnDevCallback(ConnDevCallback cb);
    void SetDevDeniedCallback(DevDeniedCallback cb);
};
