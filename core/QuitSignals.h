#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill, Ctrl+C) end the program the way a close
// through the title bar does, so that the pages stop, the USB-boot service stops and the log
// panel reaches its file. From construction on, the three signals no longer end the process at
// once: the handler only writes the signal's number into a socket pair (nothing else is safe in
// a signal handler), and the GUI thread reads it and emits Received. Signals that arrive before
// Listen() wait in the socket. One object per process; its destructor restores the defaults.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Starts reading on the calling (GUI) thread's event loop.
    void Listen();

Q_SIGNALS:
    void Received(int iSignal);

private:
    void OnReadable();

    int m_fdRead = -1;
    QSocketNotifier* m_pNotifier = nullptr;
};
