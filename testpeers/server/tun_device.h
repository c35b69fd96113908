// The TUN device the server forwards its clients' packets to, so that real
// traffic crosses into the network namespace it runs in. Made by name, plain
// IPv4/IPv6 packets without a packet-information header; addressing it and
// setting it up is the caller's.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "tun/device.h"

namespace tamrel::testpeers::server {

base::Result<std::unique_ptr<tun::Device>> CreateTunDevice(const std::string& name);

}  // namespace tamrel::testpeers::server
