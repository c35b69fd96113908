/*
 * Chooses the routing backend from the host state and words the errors the backends share.
 */
#include "platform/winhost/route_table.h"

#include <fmt/format.h>

#include "platform/windows_types.h"
#include "platform/winhost/route_table_backends.h"

namespace tamrel::platform::winhost {

std::unique_ptr<RouteTable> OpenRouteTable(HostState& state) {
  // DecodeHostState admits only these two backends.
  if (state.Backend == "linux") return NewLinuxRouteTable();
  // This table holds on to the caller's state and changes it in place, so the state must outlive
  // the returned table.
  return NewMemoryRouteTable(state);
}

std::string NoSuchRouteMessage(std::string_view destination_prefix) {
  return fmt::format(
      "No MSFT_NetRoute objects found with property 'DestinationPrefix' equal to '{}'. Verify the value of the "
      "property and retry.",
      destination_prefix);
}

base::Error NetworkUnreachable() {
  // The error carries the numeric Windows code as well as the text, so callers can test the code
  // instead of matching words.
  return base::CodeError(base::kWindowsErrorCategory, ERROR_NETWORK_UNREACHABLE,
                         "The network location cannot be reached. For information about network troubleshooting, "
                         "see Windows Help.");
}

}  // namespace tamrel::platform::winhost
