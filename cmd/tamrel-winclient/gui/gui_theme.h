// The colour themes every window of the single-window GUI paints with, the
// order the theme button cycles through them, and colour blending. Colours
// are Windows COLORREF words: red in the lowest byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tamrel::winclient {

struct guiTheme {
  std::string ID;
  std::string NameEn;
  std::string NameZh;
  std::uint32_t BgCanvas = 0;
  std::uint32_t BgSurface = 0;
  std::uint32_t InkPrimary = 0;
  std::uint32_t InkSecondary = 0;
  std::uint32_t InkTertiary = 0;
  std::uint32_t Hairline = 0;
  std::uint32_t Accent = 0;
  std::uint32_t AccentHover = 0;
  std::uint32_t OnAccent = 0;
  std::uint32_t Danger = 0;
  std::uint32_t Warning = 0;
  std::uint32_t Idle = 0;
  // Corner sizes in pixels; they are not DPI-scaled.
  int RadiusSm = 0;
  int RadiusMd = 0;
  int RadiusLg = 0;
  bool IsDark = false;
};

inline constexpr std::string_view defaultThemeID = "modernLandscape";

// The five themes in the order the theme button cycles through them.
inline constexpr std::string_view guiThemeCycle[] = {"modernLandscape", "ink", "celadon", "vermilion", "night"};

// The theme table by ID, filled at its first use.
const std::map<std::string, guiTheme, std::less<>>& guiThemes();

// The theme named id, or the default theme when the table has no such id.
const guiTheme& themeFor(std::string_view id);

// The theme after id in guiThemeCycle, wrapping round; an id outside the
// cycle starts it again at its first theme.
std::string_view nextThemeID(std::string_view id);

// Per channel: the integer part of fg × alpha + bg × (1 − alpha) + 0.5; the
// top byte of the result is zero.
std::uint32_t blendColor(std::uint32_t background, std::uint32_t foreground, double alpha);

}  // namespace tamrel::winclient
