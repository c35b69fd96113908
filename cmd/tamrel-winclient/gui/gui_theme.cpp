#include "cmd/tamrel-winclient/gui/gui_theme.h"

#include <cmath>
#include <utility>

namespace tamrel::winclient {

namespace {

guiTheme modernLandscapeColours(std::string id, std::string nameEn, std::string nameZh) {
  return {.ID = std::move(id),
          .NameEn = std::move(nameEn),
          .NameZh = std::move(nameZh),
          .BgCanvas = 0xFAF9F8,
          .BgSurface = 0xFEFEFE,
          .InkPrimary = 0x1E1A18,
          .InkSecondary = 0x564D48,
          .InkTertiary = 0x7A6E68,
          .Hairline = 0xEBE9E8,
          .Accent = 0x4D5B24,
          .AccentHover = 0x3A451B,
          .OnAccent = 0xFFFFFF,
          .Danger = 0x2B39C0,
          .Warning = 0x247DC2,
          .Idle = 0x5C4E2A,
          .RadiusSm = 8,
          .RadiusMd = 16,
          .RadiusLg = 22,
          .IsDark = false};
}

std::map<std::string, guiTheme, std::less<>> makeThemes() {
  std::map<std::string, guiTheme, std::less<>> themes;
  auto add = [&themes](guiTheme theme) { themes.emplace(theme.ID, std::move(theme)); };
  add(modernLandscapeColours("modernLandscape", "Modern Landscape", "現代山水"));
  // Ink keeps the landscape's colours and corners under its own names.
  add(modernLandscapeColours("ink", "Ink", "水墨"));
  add({.ID = "celadon",
       .NameEn = "Celadon",
       .NameZh = "天青",
       .BgCanvas = 0xF1F3ED,
       .BgSurface = 0xF8F9F5,
       .InkPrimary = 0x212412,
       .InkSecondary = 0x50543D,
       .InkTertiary = 0x7A7E67,
       .Hairline = 0xE4E6DA,
       .Accent = 0x6D722D,
       .AccentHover = 0x555921,
       .OnAccent = 0xFFFFFF,
       .Danger = 0x3442BA,
       .Warning = 0x3486B3,
       .Idle = 0x77693A,
       .RadiusSm = 8,
       .RadiusMd = 16,
       .RadiusLg = 22,
       .IsDark = false});
  add({.ID = "vermilion",
       .NameEn = "Vermilion",
       .NameZh = "朱砂",
       .BgCanvas = 0xF2F7FA,
       .BgSurface = 0xFAFDFF,
       .InkPrimary = 0x151823,
       .InkSecondary = 0x3E4354,
       .InkTertiary = 0x646A7E,
       .Hairline = 0xE2E9F5,
       .Accent = 0x2438B8,
       .AccentHover = 0x182B9E,
       .OnAccent = 0xFFFFFF,
       .Danger = 0x2438B8,
       .Warning = 0x247DC2,
       .Idle = 0x5C4E3A,
       .RadiusSm = 4,
       .RadiusMd = 6,
       .RadiusLg = 10,
       .IsDark = false});
  add({.ID = "night",
       .NameEn = "Night Court",
       .NameZh = "黛金",
       .BgCanvas = 0x181411,
       .BgSurface = 0x211A16,
       .InkPrimary = 0xF6F3F0,
       .InkSecondary = 0xB8ACA2,
       .InkTertiary = 0x87786C,
       .Hairline = 0x262525,
       .Accent = 0x65A3C8,
       .AccentHover = 0x7BB7D8,
       .OnAccent = 0x181411,
       .Danger = 0x525DE0,
       .Warning = 0x65A3C8,
       .Idle = 0x8F7C4E,
       .RadiusSm = 6,
       .RadiusMd = 12,
       .RadiusLg = 18,
       .IsDark = true});
  return themes;
}

}  // namespace

const std::map<std::string, guiTheme, std::less<>>& guiThemes() {
  static const std::map<std::string, guiTheme, std::less<>> themes = makeThemes();
  return themes;
}

const guiTheme& themeFor(std::string_view id) {
  const auto& themes = guiThemes();
  auto found = themes.find(id);
  if (found == themes.end()) found = themes.find(defaultThemeID);
  return found->second;
}

std::string_view nextThemeID(std::string_view id) {
  constexpr std::size_t count = std::size(guiThemeCycle);
  for (std::size_t i = 0; i < count; ++i) {
    if (guiThemeCycle[i] == id) return guiThemeCycle[(i + 1) % count];
  }
  return guiThemeCycle[0];
}

std::uint32_t blendColor(std::uint32_t background, std::uint32_t foreground, double alpha) {
  std::uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double fg = static_cast<double>((foreground >> shift) & 0xFF);
    const double bg = static_cast<double>((background >> shift) & 0xFF);
    const auto channel = static_cast<std::uint32_t>(std::floor(fg * alpha + bg * (1 - alpha) + 0.5));
    result |= (channel & 0xFF) << shift;
  }
  return result;
}

}  // namespace tamrel::winclient
