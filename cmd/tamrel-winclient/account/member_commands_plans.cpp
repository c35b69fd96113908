#include <fmt/format.h>

#include "cmd/tamrel-winclient/account/command_output.h"
#include "cmd/tamrel-winclient/account/json_fields.h"
#include "cmd/tamrel-winclient/account/member_commands.h"
#include "cmd/tamrel-winclient/account/member_commands_text.h"
#include "cmd/tamrel-winclient/clientcore/logging.h"
#include "cmd/tamrel-winclient/clientcore/output.h"
#include "cmd/tamrel-winclient/control/lease_client.h"
#include "cmd/tamrel-winclient/control/member_sign_in.h"

namespace tamrel::winclient {

namespace {

struct purchaseEntry {
  std::string URL{};
  std::string Ref{};
};

// Only the purchase guidance depends on it, so every failure is logged and
// the entry stays empty.
purchaseEntry fetchPurchaseEntry(const LeaseClient& client) {
  auto refs = client.Bootstrap();
  if (!refs) {
    logf("tamrel/winclient: bootstrap 失败（只影响购买引导）: {}", refs.error());
    return {};
  }
  auto reply = client.postJSON(purchaseEntryPath, {{"client_device_ref", refs->ClientDeviceRef}, {"intent", "buy"}},
                               /*errorDataAllowed=*/true);
  if (!reply) {
    logf("tamrel/winclient: 购买入口获取失败（只影响引导）: {}", reply.error());
    return {};
  }
  return purchaseEntry{.URL = textField(*reply, "purchase_url"), .Ref = textField(*reply, "purchase_session_ref")};
}

// An empty list is written as null, as readers of this reply expect.
template <typename View>
nlohmann::json listOrNull(const std::vector<View>& views) {
  if (views.empty()) return nullptr;
  return views;
}

std::string planLines(const std::vector<planView>& plans, const std::vector<skuView>& skus,
                      const purchaseEntry& purchase) {
  std::string text = fmt::format("{}\n", inLanguage("plans", "套餐"));
  for (const planView& plan : plans) {
    if (!plan.PublicVisible) continue;
    text += "  - " + valueOrDash(plan.DisplayName);
    if (!plan.Tier.empty()) text += " (" + plan.Tier + ")";
    if (plan.DailyFreeSeconds > 0) text += fmt::format("  {} {}s", inLanguage("daily", "每日"), plan.DailyFreeSeconds);
    text += "\n";
  }
  for (const skuView& sku : skus) {
    if (!sku.PriceAvailable) continue;
    text += fmt::format("  - {}  {:.2f} {}\n", valueOrDash(sku.Title), sku.Price, valueOrDash(sku.Currency));
  }
  if (!purchase.URL.empty()) text += fmt::format("{}: {}\n", inLanguage("buy at", "購買入口"), purchase.URL);
  return text;
}

}  // namespace

base::Error runPlans(std::string_view apiBase, std::string_view, bool wantJSON, std::FILE* out) {
  auto client = NewLeaseClient(apiBase, "", winclientAppVersion);
  if (!client) return client.error();
  auto catalog = client->getJSON(publicCatalogPath);
  if (!catalog) return catalog.error();
  auto [plans, skus] = buildCatalogViews(catalog->value_or(nlohmann::json::object()));
  purchaseEntry purchase = fetchPurchaseEntry(*client);

  if (!wantJSON) return writeOutput(out, planLines(plans, skus, purchase));
  emitJSON(out, {{"plans", listOrNull(plans)},
                 {"skus", listOrNull(skus)},
                 {"purchase", {{"url", purchase.URL}, {"ref", purchase.Ref}}}});
  return {};
}

}  // namespace tamrel::winclient
