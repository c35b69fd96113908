// The data-plane stack split tunnelling puts around the adapter's device:
// the split filter, then the DNS steering device, both consulting one
// resolver. The session's virtual-IP guard goes around the result at Attach.
#pragma once

#include <memory>

#include "splitrule/dns_resolver.h"
#include "tun/device.h"

namespace tamrel::bridge {

// The filter takes its batch form when device reads batches; the steering
// device on top always offers batches. No resolver means the process's
// default one. No device gives none, so that Attach can refuse it.
std::shared_ptr<tun::Device> WrapDataPlane(std::shared_ptr<tun::Device> device,
                                           std::shared_ptr<splitrule::DNSResolver> resolver);

}  // namespace tamrel::bridge
