// The network module (tq08r-network): the factory of network ports on its
// own, for a program that loads it only when a port's device is a network
// address.
#include <QtGlobal>

#include "serial/network_port.h"
#include "serial/network_ports.h"

extern "C" Q_DECL_EXPORT PortFactory *tq08r_network_ports(const char *abi)
{
    return ModuleFactory<NetworkPortFactory>(abi);
}
