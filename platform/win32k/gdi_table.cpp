/*
 * Keeps the objects behind GDI handles in one process-wide map, which owns them, and settles when
 * they die. Insert turns an object into a handle, and the Find functions turn a handle back into a
 * borrowed pointer that lasts until the object is erased. Selection counts link the two ends of a
 * life: Release erases an unselected object at once but only marks a selected one, and the
 * Deselect that brings its count to zero finishes the job. Stock objects are made on first use and
 * stay. Nothing here takes the lock, so callers hold Lock() around each call and for as long as
 * they use a pointer.
 */
#include "platform/win32k/gdi_table.h"

#include <cstring>
#include <unordered_map>

#include "platform/kernel32.h"

namespace tamrel::platform::win32k::gdi {
namespace {

// Handles count up from here in steps of 16 and carry their kind in the low
// bits, so a handle of one kind never reads as another and none is reused.
constexpr std::uintptr_t kFirstHandle = 0x10000;
// Leaves four low bits free for the kind, so the values of Kind must stay below 16.
constexpr std::uintptr_t kHandleStep = 16;
// Windows' DEFAULT_GUI_FONT is an 8-point face at 96 DPI.
constexpr int kDefaultGuiFontHeight = -11;

struct Table {
  std::unordered_map<std::uintptr_t, std::unique_ptr<Object>> objects;
  std::uintptr_t next = kFirstHandle;
  // Stock objects by index; the objects themselves live in the map above, and this holds just
  // their handles.
  std::unordered_map<int, void*> stock;
  void* defaultBitmap = nullptr;
};

Table& TheTable() {
  static Table* table = new Table();  // lives as long as any DLL that uses it
  return *table;
}

// The stock mark is what makes Release ignore the object and LiveCount pass over it.
void* InsertStock(std::unique_ptr<Object> object) {
  object->stock = true;
  return Insert(std::move(object));
}

std::unique_ptr<Object> NewObject(Kind kind) {
  auto object = std::make_unique<Object>();
  object->kind = kind;
  return object;
}

}  // namespace

// Not recursive, so a function holding it must not call another that takes it, such as
// SelectObject or DeleteObject.
std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

void* Insert(std::unique_ptr<Object> object) {
  Table& table = TheTable();
  // With next at 0x10030, an object of kind value 2 gets the handle 0x10032, and next moves on to
  // 0x10040.
  std::uintptr_t key = table.next | static_cast<std::uintptr_t>(object->kind);
  table.next += kHandleStep;
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<void*>(key);
}

// Also finds objects whose deletion is pending, which contexts still holding them need. Handles
// passed in by a program go through FindAny or Find, which hide those.
Object* FindSelected(const void* handle) {
  Table& table = TheTable();
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second.get();
}

Object* FindAny(const void* handle) {
  Object* object = FindSelected(handle);
  return object == nullptr || object->deletePending ? nullptr : object;
}

Object* Find(const void* handle, Kind kind) {
  Object* object = FindAny(handle);
  return object == nullptr || object->kind != kind ? nullptr : object;
}

void Release(const void* handle) {
  Table& table = TheTable();
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end() || it->second->stock) return;
  if (it->second->selections > 0) {
    it->second->deletePending = true;
    return;
  }
  table.objects.erase(it);
}

// Undoes one selection, and may erase the object, so pointers to it must not be used afterwards.
// The count has to drop before Release is called, or Release would see the object as still
// selected and just mark it again.
void Deselect(const void* handle) {
  Object* object = FindSelected(handle);
  if (object == nullptr) return;
  if (object->kind == Kind::Bitmap) object->bitmap.selectedInto = nullptr;
  --object->selections;
  if (object->deletePending && object->selections == 0) Release(handle);
}

std::size_t LiveCount() {
  std::size_t count = 0;
  for (const auto& [key, object] : TheTable().objects) {
    if (!object->stock) ++count;
  }
  return count;
}

// Sets the last error itself, so callers simply return their own failure value.
DcData* FindDc(const void* handle) {
  Object* object = Find(handle, Kind::Dc);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &object->dc;
}

// These three dereference without a check: the context's selection count keeps its pen, brush and
// font in the table, even after DeleteObject.
const PenData& SelectedPen(const DcData& dc) { return FindSelected(dc.pen)->pen; }
const BrushData& SelectedBrush(const DcData& dc) { return FindSelected(dc.brush)->brush; }
const FontData& SelectedFont(const DcData& dc) { return FindSelected(dc.font)->font; }

void* Stock(int index) {
  Table& table = TheTable();
  if (auto it = table.stock.find(index); it != table.stock.end()) return it->second;
  std::unique_ptr<Object> object;
  switch (index) {
    case WHITE_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
      object = NewObject(Kind::Brush);
      object->brush.color = index == WHITE_BRUSH ? RGB(255, 255, 255) : RGB(0, 0, 0);
      object->brush.hollow = index == NULL_BRUSH;
      break;
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      object = NewObject(Kind::Pen);
      object->pen.color = index == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
      object->pen.style = index == NULL_PEN ? PS_NULL : PS_SOLID;
      break;
    case DEFAULT_GUI_FONT:
      object = NewObject(Kind::Font);
      object->font.height = kDefaultGuiFontHeight;
      break;
    default:
      // An unknown index is not remembered, and no object is made for it.
      return nullptr;
  }
  void* handle = InsertStock(std::move(object));
  table.stock.emplace(index, handle);
  return handle;
}

// The monochrome 1 x 1 bitmap a new memory context holds, made once and shared.
void* DefaultBitmap() {
  Table& table = TheTable();
  if (table.defaultBitmap == nullptr) {
    auto object = NewObject(Kind::Bitmap);
    object->bitmap.surface = NewSurface(CAIRO_FORMAT_A1, 1, 1);
    table.defaultBitmap = InsertStock(std::move(object));
  }
  return table.defaultBitmap;
}

SurfacePtr NewSurface(cairo_format_t format, int width, int height) {
  // Cairo reports failure through the surface's status and not by a null pointer, so the status is
  // checked and turned into null here.
  SurfacePtr surface(cairo_image_surface_create(format, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

SurfacePtr CopySurface(cairo_surface_t* source) {
  cairo_surface_flush(source);
  int width = cairo_image_surface_get_width(source);
  int height = cairo_image_surface_get_height(source);
  SurfacePtr copy = NewSurface(cairo_image_surface_get_format(source), width, height);
  if (copy == nullptr) return nullptr;
  int stride = cairo_image_surface_get_stride(source);
  // One block copy is enough because both surfaces have the same format and width, and so the same
  // stride.
  std::memcpy(cairo_image_surface_get_data(copy.get()), cairo_image_surface_get_data(source),
              static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  // Tells cairo that the pixels were changed behind its back, as the flush above did for reading.
  cairo_surface_mark_dirty(copy.get());
  return copy;
}

bool IsMonochrome(cairo_surface_t* surface) { return cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A1; }

}  // namespace tamrel::platform::win32k::gdi
