#include "platform/win32k/text_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <map>

namespace tamrel::platform::win32k::text {
namespace {

// After the requested face: faces installed with the system that cover
// Latin text and the Chinese of the interface's labels.
constexpr const char* kFallbackFamilies = "DejaVu Sans,Noto Sans CJK TC,Noto Sans CJK SC";
// CreateFontW's height 0 asks for a reasonable default: the stock GUI font's.
constexpr int kDefaultEmPixels = 11;
// Metrics are read once per face at this size and scaled.
constexpr int kMetricsProbePixels = 1000;

struct DescriptionDeleter {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using DescriptionPtr = std::unique_ptr<PangoFontDescription, DescriptionDeleter>;

PangoContext* Context() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* made = pango_font_map_create_context(map);
    g_object_unref(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    pango_context_set_language(made, pango_language_from_string("en"));
    return made;
  }();
  return context;
}

std::string Families(const gdi::FontData& font) {
  return font.face.empty() ? kFallbackFamilies : font.face + "," + kFallbackFamilies;
}

DescriptionPtr Describe(const gdi::FontData& font, double emPixels) {
  DescriptionPtr description(pango_font_description_new());
  pango_font_description_set_family(description.get(), Families(font).c_str());
  pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(std::clamp(font.weight, 100, 1000)));
  pango_font_description_set_style(description.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_absolute_size(description.get(), emPixels * PANGO_SCALE);
  return description;
}

// Cell height (ascent + descent) per pixel of em height, for a face.
double CellPerEm(const gdi::FontData& font) {
  static std::map<std::string, double> known;
  std::string families = Families(font);
  if (auto it = known.find(families); it != known.end()) return it->second;
  gdi::FontData plain = font;
  plain.weight = FW_NORMAL;
  plain.italic = false;
  DescriptionPtr description = Describe(plain, kMetricsProbePixels);
  PangoFontMetrics* metrics = pango_context_get_metrics(Context(), description.get(), nullptr);
  double cell = static_cast<double>(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
                PANGO_SCALE;
  pango_font_metrics_unref(metrics);
  double ratio = cell > 0 ? cell / kMetricsProbePixels : 1.0;
  known.emplace(families, ratio);
  return ratio;
}

}  // namespace

void LayoutDeleter::operator()(PangoLayout* layout) const { g_object_unref(layout); }

double EmPixels(const gdi::FontData& font) {
  if (font.height < 0) return -static_cast<double>(font.height);
  if (font.height > 0) return font.height / CellPerEm(font);
  return kDefaultEmPixels;
}

LayoutPtr NewLayout(const gdi::FontData& font, const std::string& utf8) {
  LayoutPtr layout(pango_layout_new(Context()));
  DescriptionPtr description = Describe(font, EmPixels(font));
  pango_layout_set_font_description(layout.get(), description.get());
  if (font.underline || font.strikeOut) {
    PangoAttrList* attributes = pango_attr_list_new();
    if (font.underline) pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.strikeOut) pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
  }
  pango_layout_set_text(layout.get(), utf8.c_str(), static_cast<int>(utf8.size()));
  return layout;
}

}  // namespace tamrel::platform::win32k::text
