#include "testpeers/http/fake_account_endpoints.h"

#include <gtest/gtest.h>

#include "http/client.h"

namespace tamrel::testpeers {
namespace {

using nlohmann::json;

struct Answer {
  int status = 0;
  json envelope;
};

Answer PostDeletion(const std::string& base) {
  auto response = http::Client().Post(base + fakeAccountDeletePath, "application/json", "{}");
  EXPECT_TRUE(response) << response.error().Message();
  if (!response) return {};
  return {response->status, json::parse(response->body, nullptr, false)};
}

TEST(FakeAccountEndpoints, AnswerADeletionAcceptedRefusedOrUnknown) {
  auto fake = FakeControlPlane::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  const std::string base = (*fake)->BaseURL();

  ScriptAccountDeletion(**fake);
  Answer accepted = PostDeletion(base);
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.envelope, json({{"ok", true}, {"data", {{"status", "deleted"}}}}));

  ScriptAccountDeletion(**fake, "scheduled");
  EXPECT_EQ(PostDeletion(base).envelope["data"]["status"], "scheduled");

  (*fake)->Script(fakeAccountDeletePath, AccountDeletionRefusal("open_orders_pending"));
  Answer refused = PostDeletion(base);
  EXPECT_EQ(refused.envelope["ok"], false);
  EXPECT_EQ(refused.envelope["error"], "open_orders_pending");
  EXPECT_EQ(refused.envelope["data"]["denied_reason"], "open_orders_pending");

  (*fake)->Script(fakeAccountDeletePath, MissingEndpointReply());
  Answer missing = PostDeletion(base);
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.envelope.is_discarded()) << "a control plane without the endpoint answers without an envelope";
  EXPECT_EQ((*fake)->Requests().size(), 4u);
}

}  // namespace
}  // namespace tamrel::testpeers
