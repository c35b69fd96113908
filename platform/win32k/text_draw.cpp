// DrawTextW, TextOutW and GetTextExtentPoint32W over pango layouts: each
// line placed at whole pixels by the format's alignment, so ink positions
// do not drift between runs.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32.h"
#include "platform/utf16.h"
#include "platform/win32k/gdi.h"
#include "platform/win32k/gdi_canvas.h"
#include "platform/win32k/gdi_probe.h"
#include "platform/win32k/gdi_table.h"
#include "platform/win32k/text_layout.h"
#include "platform/win32k/user.h"

#include <pango/pangocairo.h>

namespace tamrel::platform::win32k {
namespace {

using gdi::Kind;

struct PlacedLine {
  PangoLayoutLine* line;
  PangoRectangle own;  // the line's logical extents from its origin, pango units
  int top;             // within the layout, pixels
  int height;          // pixels
  double baseline;     // within the layout, pixels
};

std::vector<PlacedLine> Lines(PangoLayout* layout) {
  std::vector<PlacedLine> lines;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PlacedLine placed{};
    placed.line = pango_layout_iter_get_line_readonly(iter);
    pango_layout_line_get_extents(placed.line, nullptr, &placed.own);
    PangoRectangle inLayout;
    pango_layout_iter_get_line_extents(iter, nullptr, &inLayout);
    placed.top = PANGO_PIXELS_FLOOR(inLayout.y);
    placed.height = PANGO_PIXELS_CEIL(inLayout.y + inLayout.height) - placed.top;
    placed.baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
    lines.push_back(placed);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return lines;
}

int Width(const PlacedLine& line) {
  return PANGO_PIXELS_CEIL(line.own.x + line.own.width) - PANGO_PIXELS_FLOOR(line.own.x);
}

int BlockHeight(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return PANGO_PIXELS_CEIL(logical.y + logical.height) - PANGO_PIXELS_FLOOR(logical.y);
}

// The text as DrawTextW shows it: "&" marks a mnemonic and is hidden ("&&"
// shows one) unless DT_NOPREFIX; on a single line, line breaks break nothing.
std::u16string Shown(std::u16string_view text, UINT format) {
  std::u16string shown;
  shown.reserve(text.size());
  bool prefixes = (format & DT_NOPREFIX) == 0;
  bool single = (format & DT_SINGLELINE) != 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (single && (c == u'\r' || c == u'\n')) continue;
    if (prefixes && c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') shown.push_back(u'&'), ++i;
      continue;
    }
    shown.push_back(c);
  }
  return shown;
}

std::optional<std::string> ToUtf8(std::u16string_view text) {
  std::u16string terminated(text);
  return Utf16ToUtf8(terminated.c_str());
}

std::u16string_view CountedText(LPCWSTR text, int count) {
  return count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(count));
}

// Draws one line with its logical origin's left edge at x and the layout's
// top at top, the cell filled first when the DC's background is opaque.
void ShowLine(gdi::Canvas& canvas, const gdi::DcData& dc, const PlacedLine& placed, int x, int top) {
  cairo_t* cr = canvas.cr();
  if (dc.backMode == OPAQUE) {
    cairo_rectangle(cr, x + PANGO_PIXELS_FLOOR(placed.own.x), top + placed.top, Width(placed), placed.height);
    canvas.SetColor(dc.backColor);
    cairo_fill(cr);
  }
  canvas.SetColor(dc.textColor);
  // Glyphs blend into colour pixels; on a monochrome bitmap they must also
  // clear bits, which only SOURCE does.
  cairo_set_operator(cr, canvas.monochrome() ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_move_to(cr, x, top + placed.baseline);
  pango_cairo_show_layout_line(cr, placed.line);
  cairo_new_path(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
}

// TextOutW and GetTextExtentPoint32W lay out one line whatever it holds.
text::LayoutPtr SingleLine(const gdi::DcData& dc, LPCWSTR text, int count) {
  auto utf8 = ToUtf8(CountedText(text, count));
  if (!utf8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  text::LayoutPtr layout = text::NewLayout(gdi::SelectedFont(dc), *utf8);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  return layout;
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return 0;
  if (text == nullptr || rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto utf8 = ToUtf8(Shown(CountedText(text, count), format));
  if (!utf8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  bool single = (format & DT_SINGLELINE) != 0;
  bool wrap = !single && (format & DT_WORDBREAK) != 0;
  int boxWidth = std::max<int>(rect->right - rect->left, 0);
  int boxHeight = rect->bottom - rect->top;
  text::LayoutPtr layout = text::NewLayout(gdi::SelectedFont(*context), *utf8);
  if (wrap) {
    pango_layout_set_width(layout.get(), boxWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  }
  if ((format & DT_END_ELLIPSIS) != 0) {
    pango_layout_set_width(layout.get(), boxWidth * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    if (wrap) pango_layout_set_height(layout.get(), std::max(boxHeight, 0) * PANGO_SCALE);
  }
  std::vector<PlacedLine> lines = Lines(layout.get());
  int textHeight = BlockHeight(layout.get());

  if ((format & DT_CALCRECT) != 0) {
    int widest = 0;
    for (const PlacedLine& line : lines) widest = std::max(widest, Width(line));
    // Wrapped text keeps the rectangle's width unless a word is wider.
    rect->right = wrap ? std::max<LONG>(rect->right, rect->left + widest) : rect->left + widest;
    rect->bottom = rect->top + textHeight;
    return textHeight;
  }

  int offset = 0;
  if (single && (format & DT_VCENTER) != 0) offset = (boxHeight - textHeight) / 2;
  if (single && (format & DT_BOTTOM) != 0) offset = boxHeight - textHeight;
  gdi::Canvas canvas(*context);
  if ((format & DT_NOCLIP) == 0) canvas.ClipTo(*rect);
  for (const PlacedLine& line : lines) {
    double x = rect->left * static_cast<double>(PANGO_SCALE) - line.own.x;
    if ((format & DT_CENTER) != 0) x += (boxWidth * static_cast<double>(PANGO_SCALE) - line.own.width) / 2;
    if ((format & DT_RIGHT) != 0) x += boxWidth * static_cast<double>(PANGO_SCALE) - line.own.width;
    ShowLine(canvas, *context, line, static_cast<int>(std::lround(x / PANGO_SCALE)), rect->top + offset);
  }
  // With the text moved down, Windows gives how far its bottom lies below
  // the rectangle's top.
  return offset != 0 ? offset + textHeight : textHeight;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  if (text == nullptr || count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  text::LayoutPtr layout = SingleLine(*context, text, count);
  if (layout == nullptr) return FALSE;
  gdi::Canvas canvas(*context);
  for (const PlacedLine& line : Lines(layout.get())) ShowLine(canvas, *context, line, x, y);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  std::lock_guard lock(gdi::Lock());
  gdi::DcData* context = gdi::FindDc(dc);
  if (context == nullptr) return FALSE;
  if (text == nullptr || count < 0 || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  text::LayoutPtr layout = SingleLine(*context, text, count);
  if (layout == nullptr) return FALSE;
  std::vector<PlacedLine> lines = Lines(layout.get());
  size->cx = Width(lines.front());
  size->cy = BlockHeight(layout.get());
  return TRUE;
}

int UnknownGlyphCount(HDC dc, const std::string& utf8) {
  std::lock_guard lock(gdi::Lock());
  gdi::Object* object = gdi::Find(dc, Kind::Dc);
  if (object == nullptr || !Utf8ToUtf16(utf8)) return -1;
  text::LayoutPtr layout = text::NewLayout(gdi::SelectedFont(object->dc), utf8);
  return pango_layout_get_unknown_glyphs_count(layout.get());
}

}  // namespace tamrel::platform::win32k
