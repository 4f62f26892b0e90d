// placeholder
#include <QtTest>
class TestUsbBootClient : public QObject { Q_OBJECT };
QTEST_MAIN(TestUsbBootClient)
#include "tst_usbbootclient.moc"
