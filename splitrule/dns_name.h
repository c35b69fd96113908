// Reading DNS names for the message readers: one name into a caller's
// buffer, and a table that reads the names of one message, remembering what
// each offset held, so that a record owner compressed to an earlier name
// costs a lookup instead of a walk of up to 255 bytes. Also one name written
// out in full, for a message that cannot keep what its pointers point at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "splitrule/dns_message.h"

namespace tamrel::splitrule {

struct dnsNameEnd {
  std::size_t next;  // offset after the name where it was first met
  int jumps;         // compression pointers followed
};

// The name at offset into out (replacing what it held), as dnsReadName reads it.
std::optional<dnsNameEnd> readDNSNameInto(DNSBytes message, std::size_t offset, std::string& out);

// Appends the name at offset to out written out in full: its labels as the
// message spells them, no compression pointer, and the closing zero byte.
// False, out as it was, when dnsReadName would not read the name.
bool appendDNSNameUncompressed(DNSBytes message, std::size_t offset, std::vector<std::uint8_t>& out);

// The names of one message, each distinct name under a small number.
class dnsNameTable {
 public:
  struct Ref {
    int id;
    std::size_t next;
    int jumps;
  };

  // message must be the same for every call.
  std::optional<Ref> Read(DNSBytes message, std::size_t offset) { return ReadAt(message, offset, 0); }
  const std::string& Name(int id) const { return *names_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return names_.size(); }

 private:
  std::optional<Ref> ReadAt(DNSBytes message, std::size_t offset, int leading_pointers);

  static constexpr int kUnread = -1;
  std::vector<int> atOffset_;  // per message byte: index into refs_ of the name read there
  std::vector<Ref> refs_;
  std::unordered_map<std::string, int> byName_;
  std::vector<const std::string*> names_;  // the keys of byName_, which stay put
  std::string scratch_;
};

}  // namespace tamrel::splitrule
