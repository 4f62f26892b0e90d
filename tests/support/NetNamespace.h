#pragma once
// A network namespace of the test's own: its ports can't be taken by any other program on the
// machine meanwhile, and it has an address besides the loopback one, as a bench PC has on its
// network.

#include <string>

namespace netns
{
// An address of this machine that is not a loopback one, as a bench PC's LAN address is: it
// exists in the network namespace EnterOwnNetwork() makes.
extern const char* const kOtherAddress;
// Moves the calling thread, and every thread it starts from then on, into a network namespace
// of its own whose `lo` is up and carries kOtherAddress as well as 127.0.0.1. Takes root, or
// else a user namespace, which only a process that has no other thread yet may enter. False,
// with the reason, when neither can be had.
bool EnterOwnNetwork(std::string* pWhy);
}
