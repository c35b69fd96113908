#include "cmd/tamrel-winclient/account/account_views.h"
#include "cmd/tamrel-winclient/account/json_fields.h"

namespace tamrel::winclient {

namespace {

planView planOf(const nlohmann::json& plan) {
  planView view{.PlanID = textField(plan, "plan_id"),
                .Tier = textField(plan, "tier"),
                .DisplayName = textField(plan, "display_name"),
                .DailyFreeSeconds = int64Field(plan, "daily_free_seconds"),
                .SubscriptionOK = flagField(plan, "subscription_available"),
                // Only an explicit false hides a plan.
                .PublicVisible = flagField(plan, "public_visible", true)};
  if (const nlohmann::json* capabilities = objectField(plan, "capabilities")) {
    view.Country = flagField(*capabilities, "country");
    view.FixedIP = flagField(*capabilities, "fixed_ip");
  }
  return view;
}

skuView skuOf(const nlohmann::json& sku) {
  auto price = sku.find("price");
  return skuView{.SKURef = textField(sku, "sku_ref"),
                 .TargetTier = textField(sku, "target_tier"),
                 .Title = textField(sku, "title"),
                 .Price = price != sku.end() && price->is_number() ? price->get<double>() : 0.0,
                 .Currency = textField(sku, "currency"),
                 .DurationMonths = int64Field(sku, "duration_months"),
                 .PriceAvailable = flagField(sku, "price_available")};
}

}  // namespace

std::pair<std::vector<planView>, std::vector<skuView>> buildCatalogViews(const nlohmann::json& catalog) {
  std::pair<std::vector<planView>, std::vector<skuView>> views;
  for (const nlohmann::json* plan : objectElements(catalog, "plans")) views.first.push_back(planOf(*plan));
  for (const nlohmann::json* sku : objectElements(catalog, "skus")) views.second.push_back(skuOf(*sku));
  return views;
}

}  // namespace tamrel::winclient
