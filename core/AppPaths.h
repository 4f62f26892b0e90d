#pragma once

#include <QString>

// Where Kestra finds and keeps its files. Every environment override is read here and nowhere
// else, so tests can point a process at a temporary application directory and ports.
namespace AppPaths
{
// The application directory: $KESTRA_APP_DIR when set, else the executable's directory.
// No trailing separator.
QString AppDir();
// The image root: AppDir() + "/images_vs680/".
QString ImageRoot();
// The configuration file: AppDir() + "/config/InitPara.xml".
QString ConfigPath();
// The user-log folder: AppDir() + "/logs/".
QString LogDir();
// Port of the console bridge: $KESTRA_TELNET_PORT when it is a valid port, else 8141.
int TelnetPort();
// Address the console bridge listens on, as set: $KESTRA_BRIDGE_ADDRESS (an IPv4 address;
// 0.0.0.0 for every interface) when set and not empty, else 127.0.0.1, which is where Kestra's
// own clients and a telnet program on the bench PC connect. The bridge checks the text.
QString BridgeAddress();
// The step timer of the upgrade and boot-logo pages: $KESTRA_STEP_TIMEOUT_MS, else 120000.
int StepTimeoutMs();
}
