// Arbitrary bytes as "connect-request.json.completed". A record that reads
// is written again by the service's writer, which reads back as the same
// record and writes the same bytes again; and where the input already has
// the writer's key order, the writer gives it back byte for byte once both
// are in compact form and its time is in the writer's form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/tamrel-winclient/backgroundservice/service_records.h"

using namespace tamrel;
using namespace tamrel::winclient;

namespace {

// The front end reads at most this much of the record.
constexpr std::size_t kReadLimit = 4096;

const std::vector<std::string> kWriterKeyOrder = {"request_id", "action", "outcome", "completed_at"};
const std::vector<std::string_view> kSoundTexts = {"123e4567-e89b-42d3-a456-426614174000", "disconnect", "restored",
                                                   "2026-12-31T23:59:58.5+02:00"};

// Checks one input as a record; an input that does not read is no fault.
void checkRecord(std::string_view bytes) {
  auto read = readServiceCompletion(bytes);
  if (!read) return;
  const std::string written = serviceCompletionJSON(*read);
  auto again = readServiceCompletion(written);
  if (!again || *again != *read) __builtin_trap();
  if (serviceCompletionJSON(*again) != written) __builtin_trap();

  nlohmann::ordered_json input = nlohmann::ordered_json::parse(bytes);
  std::vector<std::string> keys;
  for (const auto& member : input.items()) keys.push_back(member.key());
  if (keys != kWriterKeyOrder) return;
  input["completed_at"] = serviceUTCTime(read->CompletedAt);
  if (input.dump() != written) __builtin_trap();
}

// The input's lines as the four texts of a record in the writer's order, an
// empty or missing line standing for a sound text: raw bytes seldom form a
// record, these reach the round trip at once.
std::string recordOfLines(std::string_view bytes) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (std::size_t field = 0; field < kWriterKeyOrder.size(); ++field) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    record[kWriterKeyOrder[field]] = std::string(line.empty() ? kSoundTexts[field] : line);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kReadLimit) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkRecord(bytes);
  checkRecord(recordOfLines(bytes));
  return 0;
}
