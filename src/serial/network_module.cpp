// The network module (tq08r-network): the network library on its own, for a
// program that loads it only when a port's device is a network address.
#include <QtGlobal>

#include "serial/network_library.h"

extern "C" Q_DECL_EXPORT NetworkPorts *tq08r_network_ports(const char *abi,
                                                           QString (*deviceForPort)(int))
{
    return ModuleLibrary<NetworkLibrary>(abi, deviceForPort);
}
