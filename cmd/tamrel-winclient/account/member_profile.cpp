#include "cmd/tamrel-winclient/account/member_profile.h"

#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

memberProfileView buildMemberProfile(const nlohmann::json& data) {
  memberProfileView view{.ProfileOK = flagField(data, "profile_available")};
  if (const nlohmann::json* profile = objectField(data, "profile")) {
    for (const nlohmann::json* device : objectElements(*profile, "devices")) {
      view.Devices.push_back({.RecordKind = textField(*device, "record_kind"),
                              .Platform = textField(*device, "platform"),
                              .Status = textField(*device, "status"),
                              .FirstSeenAt = textField(*device, "first_seen_at"),
                              .LastConnectAt = textField(*device, "last_connect_at")});
    }
    if (const nlohmann::json* subscription = objectField(*profile, "subscription")) {
      view.ActiveDevices = int64Field(*subscription, "active_device_count");
      view.MaxDevices = int64Field(*subscription, "max_devices");
    }
  }
  for (const nlohmann::json* order : objectElements(data, "orders")) {
    view.Orders.push_back({.OrderRef = textField(*order, "order_ref"),
                           .PaymentStatus = textField(*order, "payment_status"),
                           .DeliveryStatus = textField(*order, "delivery_status"),
                           .MembershipTier = textField(*order, "membership_tier")});
  }
  return view;
}

base::Result<memberProfileView> fetchMemberProfile(std::string_view apiBase, const MemberSession& session) {
  auto client = NewLeaseClient(apiBase, session.Token, winclientAppVersion);
  if (!client) return base::Fail(client.error());
  auto data = client->getJSON(memberDevicesPath);
  if (!data) return base::Fail(data.error());
  return buildMemberProfile(data->value_or(nlohmann::json::object()));
}

}  // namespace tamrel::winclient
