#include "bridge/data_plane.h"

#include "splitrule/controller.h"
#include "splitrule/dns_device.h"
#include "splitrule/filter_device.h"

namespace tamrel::bridge {

std::shared_ptr<tun::Device> WrapDataPlane(std::shared_ptr<tun::Device> device,
                                           std::shared_ptr<splitrule::DNSResolver> resolver) {
  if (!device) return nullptr;
  auto filter = splitrule::newFilterDevice(splitrule::DefaultController(), std::move(device));
  // The steering core hands its resolver down to the filter below it.
  auto steering = splitrule::newDNSCore(std::move(filter), std::move(resolver));
  return std::make_shared<splitrule::DNSDevice>(std::move(steering));
}

}  // namespace tamrel::bridge
