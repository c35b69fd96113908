#include "testpeers/http/fake_lease_endpoints.h"

#include <gtest/gtest.h>

#include "http/client.h"

namespace tamrel::testpeers {
namespace {

using nlohmann::json;

json PostData(const std::string& url) {
  auto response = http::Client().Post(url, "application/json", "{}");
  EXPECT_TRUE(response) << response.error().Message();
  if (!response) return nullptr;
  auto envelope = json::parse(response->body, nullptr, false);
  EXPECT_TRUE(envelope.is_object()) << response->status << " " << response->body;
  if (!envelope.is_object()) return nullptr;
  EXPECT_EQ(envelope.value("ok", false), true);
  return envelope.value("data", json());
}

TEST(FakeLeaseEndpoints, ScriptTheWholeFlowFromOneLease) {
  auto fake = FakeControlPlane::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  FakeLease lease;
  lease.entryCandidates = json::array({{{"host", "127.0.0.1"}, {"port", 7443}, {"protocol", "tcp"}}});
  ScriptLeaseFlow(**fake, lease);
  const std::string base = (*fake)->BaseURL();

  json bootstrap = PostData(base + fakeBootstrapPath);
  EXPECT_EQ(bootstrap["client_device"]["client_device_ref"], lease.clientDeviceRef);
  EXPECT_EQ(bootstrap["entitlement"]["credential_ref"], lease.credentialRef);

  json material = PostData(base + fakeConnectMaterialPath);
  EXPECT_EQ(material["lease"]["status"], "granted");
  EXPECT_EQ(material["lease"]["connection_lease_ref"], lease.leaseRef);
  EXPECT_EQ(material["native_resolution"]["psk"], lease.psk);
  EXPECT_EQ(material["native_resolution"]["entry_candidates"], lease.entryCandidates);
  EXPECT_FALSE(material["native_resolution"].contains("carrier_policy"));

  json grant = PostData(base + fakeConnectionLeasesPath);
  ASSERT_EQ(grant["native_resolution"]["endpoint"], lease.resolvePath);
  EXPECT_EQ(PostData(base + lease.resolvePath), ResolvedMaterialData(lease));
  EXPECT_EQ(PostData(base + fakeConnectionUsagePath)["connection_lease_ref"], lease.leaseRef);

  ScriptLeaseFlow(**fake, lease, /*connectMaterial=*/false);
  auto missing = http::Client().Post(base + fakeConnectMaterialPath, "application/json", "{}");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(json::accept(missing->body)) << "an old control plane answers without an envelope";
  EXPECT_EQ(DeniedLeaseData("no_quota"), json({{"status", "denied"}, {"denied_reason", "no_quota"}}));
}

}  // namespace
}  // namespace tamrel::testpeers
