#include "NetNamespace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace netns
{
const char* const kOtherAddress = "10.9.9.9";

namespace
{
bool WriteProcFile(const char* path, const std::string& text)
{
    std::FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    const bool bOk = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && bOk;
}

bool SetAddress(int s, const char* name, unsigned long request, const char* address)
{
    ifreq ifr = {};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin->sin_addr);
    return ioctl(s, request, &ifr) == 0;
}
}

bool EnterOwnNetwork(std::string* pWhy)
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        const std::string first = std::strerror(errno);
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        {
            *pWhy = "no network namespace of its own: unshare(CLONE_NEWNET): " + first +
                    "; with a user namespace: " + std::strerror(errno);
            return false;
        }
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        {
            *pWhy = std::string("user namespace made, but its identity map can't be written: ") + std::strerror(errno);
            return false;
        }
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo = {};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    bool bOk = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_RUNNING);
    bOk = bOk && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    // The second address as an alias of lo, a host address of its own.
    bOk = bOk && SetAddress(s, "lo:1", SIOCSIFADDR, kOtherAddress) &&
          SetAddress(s, "lo:1", SIOCSIFNETMASK, "255.255.255.255");
    if (!bOk)
        *pWhy = std::string("network namespace made, but lo can't be set up: ") + std::strerror(errno);
    if (s >= 0)
        close(s);
    return bOk;
}

}
