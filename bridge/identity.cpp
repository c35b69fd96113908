// The identity message: who uses the session, reported once by the owner
// and repeated by the heartbeats.
#include "bridge/session.h"

namespace tamrel::bridge {

base::Result<base::Bytes> identityMessage(std::string_view userID, std::string_view userName,
                                          std::string_view clientType, std::string_view leaseRef) {
  for (std::string_view field : {userID, userName, clientType, leaseRef}) {
    if (field.find('\0') != std::string_view::npos) return base::Fail(ErrIdentityFieldNUL);
  }
  base::Bytes message;
  message.reserve(4 + userID.size() + userName.size() + clientType.size() + leaseRef.size());
  message.push_back(identityMessageType);
  auto append = [&message](std::string_view field) { message.insert(message.end(), field.begin(), field.end()); };
  append(userID);
  message.push_back(0x00);
  append(userName);
  message.push_back(0x00);
  append(clientType);
  if (!leaseRef.empty()) {
    message.push_back(0x00);
    append(leaseRef);
  }
  return message;
}

base::Error Bridge::ReportIdentityWithLease(std::string_view userID, std::string_view userName,
                                            std::string_view clientType, std::string_view leaseRef) {
  auto message = identityMessage(userID, userName, clientType, leaseRef);
  if (!message) return message.error();
  {
    std::lock_guard lock(mu_);
    identUser_ = userID;
    identName_ = userName;
    identClass_ = clientType;
    identLease_ = leaseRef;
    identSet_ = true;
  }
  if (!tunnel_) return ErrNoTunnel;
  return tunnel_->Send(*message);
}

void Bridge::resendIdentity() {
  base::Bytes message;
  {
    std::lock_guard lock(mu_);
    if (!identSet_) return;
    auto built = identityMessage(identUser_, identName_, identClass_, identLease_);
    if (!built) return;  // cannot happen: fields holding 0x00 are refused before they are stored
    message = std::move(*built);
  }
  base::IgnoreError(tunnel_->Send(message), "a lost identity goes again after the next even beat");
}

}  // namespace tamrel::bridge
