#include "platform/wintun_dll/device_alias.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace tamrel::platform::wintun_standin {

namespace {

constexpr std::size_t kReplyBufferSize = 16384;

struct LinkRequest {
  nlmsghdr header;
  ifinfomsg link;
  char attributes[256];
};

// One request to the kernel's routing socket and its first reply, or none.
std::optional<std::vector<char>> Exchange(LinkRequest& request) {
  const int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) return std::nullopt;
  std::optional<std::vector<char>> reply;
  if (send(sock, &request, request.header.nlmsg_len, 0) == static_cast<ssize_t>(request.header.nlmsg_len)) {
    std::vector<char> buffer(kReplyBufferSize);
    const ssize_t n = recv(sock, buffer.data(), buffer.size(), 0);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
      buffer.resize(static_cast<std::size_t>(n));
      reply = std::move(buffer);
    }
  }
  close(sock);
  return reply;
}

LinkRequest Request(std::uint16_t type, std::uint16_t flags, unsigned index) {
  LinkRequest request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.link.ifi_family = AF_UNSPEC;
  request.link.ifi_index = static_cast<int>(index);
  return request;
}

}  // namespace

bool SetDeviceAlias(unsigned index, const std::string& alias) {
  LinkRequest request = Request(RTM_NEWLINK, NLM_F_ACK, index);
  const std::size_t attribute_len = RTA_LENGTH(alias.size());
  if (RTA_ALIGN(attribute_len) > sizeof request.attributes) return false;
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = IFLA_IFALIAS;
  attribute->rta_len = static_cast<unsigned short>(attribute_len);
  std::memcpy(RTA_DATA(attribute), alias.data(), alias.size());
  request.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute_len));
  auto reply = Exchange(request);
  if (!reply) return false;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply->data());
  if (header->nlmsg_type != NLMSG_ERROR || header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
  return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error == 0;
}

std::optional<std::string> DeviceAlias(unsigned index) {
  LinkRequest request = Request(RTM_GETLINK, 0, index);
  auto reply = Exchange(request);
  if (!reply) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply->data());
  int left = static_cast<int>(reply->size());
  if (!NLMSG_OK(header, left) || header->nlmsg_type != RTM_NEWLINK) return std::nullopt;
  const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  int attributes_left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
  for (const auto* attribute = IFLA_RTA(link); RTA_OK(attribute, attributes_left);
       attribute = RTA_NEXT(attribute, attributes_left)) {
    if (attribute->rta_type != IFLA_IFALIAS) continue;
    std::string alias(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute));
    while (!alias.empty() && alias.back() == '\0') alias.pop_back();
    return alias.empty() ? std::nullopt : std::optional(alias);
  }
  return std::nullopt;
}

}  // namespace tamrel::platform::wintun_standin
