/*
 * Reads the object rows of the running vision library and turns them into summaries, deep copies
 * and pictures. Each public Inspector call opens a Session, then hold_row takes the mutexes that
 * keep one row still; these locks are tried and not waited for, so a row in use is reported as
 * busy. Inspector::rows summarises objects in place under those locks, while copy and picture go
 * through copy_row, which drops them once it has a copy of its own. The answer function parses a
 * text request, calls the Inspector and sends the result back as JSON, plain text or a PNG behind
 * a short text header.
 */
#include "vision/inspector.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "vision/object_table.hpp"
#include "vision/reference.hpp"
#include "vision/vision_service.hpp"

namespace vision {

// What a copy of an image is of: the image's size, and the step of its
// pixels in the copy.
struct CopyInfo {
  std::int32_t step = 1;
  // Stay 0 when the source is no image or its size cannot be read; picture then falls back to the
  // size of the copy.
  std::int32_t width = 0, height = 0;
};

namespace {

// A worker holds a row for one command; a few tries a millisecond apart
// see most rows free again without ever waiting on the lock.
constexpr int kTries = 3;

// A result other than 0 from ky_sys_tryLockMutex means the mutex is now ours. Three tries have two
// sleeps between them, so a busy mutex costs about 2 ms and no sleep follows the last try.
bool try_briefly(KyHandle m) {
  for (int k = 0; k < kTries; ++k) {
    if (ky_sys_tryLockMutex(m) != 0) return true;
    if (k + 1 < kTries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Library mutexes held by the inspector, given back in reverse order.
class Held {
 public:
  ~Held() {
    while (n_ > 0) (void)ky_sys_unlockMutex(list_[--n_]);
  }
  // A handle of 0 means there is no mutex: it counts as taken and is not recorded, so nothing is
  // unlocked for it later.
  bool take(KyHandle m) {
    if (m == 0) return true;
    // Room is checked before the lock is tried; the other way round, a mutex could be taken that
    // the destructor would not know to give back.
    if (n_ == list_.size() || !try_briefly(m)) return false;
    list_[n_++] = m;
    return true;
  }

 private:
  std::array<KyHandle, 2 * kMaxDepth + 4> list_{};
  std::size_t n_ = 0;
};

// Carries a refusal from any depth of copy_object up to copy_row, which puts the row's name in
// front of the message. The locks on the way are released by destructors.
struct Refused {
  Outcome outcome;
  std::string message;
};

// A negative element means the row as a whole: {5, -1} gives "row 5", {5, 2} gives "row 5 element
// 2".
std::string row_text(RowRef r) {
  char b[64];
  if (r.element >= 0) std::snprintf(b, sizeof b, "row %d element %d", r.row, r.element);
  else std::snprintf(b, sizeof b, "row %d", r.row);
  return b;
}

// The inspection: the vision service's inspection mutex (a vision stop
// holds it) and a running library.
class Session {
 public:
  // With try_to_lock a stop in progress makes ready() refuse at once instead of blocking the
  // caller. The mutex stays held for the life of the Session, so a Session has to outlive every
  // use of the handles read under it.
  explicit Session(VisionService& v) : lock_(v.inspection_mutex().native(), std::try_to_lock), v_(v) {}
  // 0 when the rows can be read; else the refusal.
  bool ready(std::string& message) const {
    // Ownership is tested first: without the mutex a stop may be under way, and the service's
    // state is not looked at.
    if (!lock_.owns_lock()) {
      message = "the vision library is stopping";
      return false;
    }
    if (!v_.initialised() || !v_.objects().initialised()) {
      message = "the vision library is not running";
      return false;
    }
    return true;
  }

 private:
  std::unique_lock<std::mutex> lock_;
  VisionService& v_;
};

// The object of a row with the locks that keep it still: the row's
// mutex, the list row's for an element reference, a pointer object's.
// Mirrors ObjectTable::resolve without changing the row (a stale element
// reference reads as empty).
Outcome hold_row(ObjectTable& t, std::int32_t r, Held& held, KyHandle& object, RowEntry* entry) {
  // The row's mutex comes before the row is read, and w is a copy of the entry. Whatever is taken
  // stays in held after the return, so object is usable for as long as the caller keeps held.
  if (!held.take(t.row_mutex(r))) return Outcome::busy;
  const Row w = t.row(r);
  if (w.handle == 0) return Outcome::empty;
  if (w.owner >= 0) {
    if (!row_in_range(w.owner)) return Outcome::empty;
    // A row that is its own owner already has its mutex in held, so it is not tried a second time.
    if (w.owner != r && !held.take(t.row_mutex(w.owner))) return Outcome::busy;
    KyHandle list = t.row(w.owner).handle;
    // The owner row may hold its list behind a pointer object; the element is looked up in the
    // list itself.
    if (list != 0 && ky_obj_type(list) == KY_TYPE_PTR_OBJ) list = ky_ptr_getObj(list);
    if (w.element != kNoElement) {
      if (list != 0 && ky_obj_type(list) == KY_TYPE_LIST) list = ky_list_get(list, w.element);
      // The element reference counts only while the list still has the same handle at that index.
      // If element 2 was replaced since, the lookup gives another handle and the row reads as
      // empty; so does an owner row that no longer holds a list.
      if (list != w.handle) return Outcome::empty;
    } else if (list == 0) {
      // Without an element index there is nothing to compare, so it is enough that the owner row
      // still holds something.
      return Outcome::empty;
    }
    if (entry) entry->list_row = w.owner, entry->element = w.element;
  }
  object = w.handle;
  if (ky_obj_type(object) == KY_TYPE_PTR_OBJ) {
    // The pointer's mutex is needed before its object is fetched, since the object is shared with
    // other holders. From here on the caller sees the inner object and not the pointer.
    if (!held.take(ky_ptr_getMutex(object))) return Outcome::busy;
    object = ky_ptr_getObj(object);
    if (object == 0) return Outcome::empty;
  }
  return Outcome::ok;
}

// Copies of images: whole up to kMaxCopyPixels, else every step-th row and
// column (step reports which).
Owned copy_image(KyHandle src, CopyInfo& info) {
  std::int32_t w = 0, h = 0, ch = 0, type = 0, row_bytes = 0, total = 0;
  std::int32_t& step = info.step;
  step = 1;
  Owned out(ky_obj_create(KY_TYPE_IMAGE));
  if (!out || ky_img_info(src, &w, &h, &ch, &type, &row_bytes, &total) != 0 || w <= 0 || h <= 0) {
    // An image without readable size or pixels still gives an image object, so the caller does not
    // take it for a failed copy; info keeps step 1 and size 0.
    if (out) (void)ky_img_copy(src, out.get());
    return out;
  }
  info.width = w;
  info.height = h;
  // Multiplied in 64 bits: 50000 x 50000 is 2.5 billion, more than an int32 holds.
  const std::int64_t pixels = std::int64_t{w} * h;
  if (pixels <= kMaxCopyPixels) {
    if (ky_img_copy(src, out.get()) != 0) out.reset();
    return out;
  }
  // The root spreads the reduction over both axes and is rounded up: 4 times kMaxCopyPixels gives
  // step 2, 5 times gives 2.24 and so step 3.
  step = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(pixels) / kMaxCopyPixels)));
  void* data = nullptr;
  std::int64_t stride = 0;
  if (ky_img_getPointer(src, &data, &stride) != 0 || data == nullptr) {
    out.reset();
    return out;
  }
  const std::int32_t value = ky_img_valueSize(src), pixel = value * ch;
  // Rounded up so that the last, partial step counts: 10 columns at step 3 give (10 + 2) / 3 = 4,
  // namely columns 0, 3, 6 and 9. The loops below write exactly sw * sh pixels, so these sizes and
  // the loops have to change together.
  const std::int32_t sw = (w + step - 1) / step, sh = (h + step - 1) / step;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(sw) * sh * pixel);
  const auto* base = static_cast<const std::uint8_t*>(data);
  std::uint8_t* o = buf.data();
  for (std::int32_t y = 0; y < h; y += step) {
    // Source rows are stride bytes apart, which may be more than w pixels; buf has no gaps between
    // its rows.
    const std::uint8_t* row = base + static_cast<std::int64_t>(y) * stride;
    for (std::int32_t x = 0; x < w; x += step, o += pixel) std::memcpy(o, row + static_cast<std::int64_t>(x) * pixel, pixel);
  }
  if (ky_img_genData(out.get(), sw, sh, ch, type, buf.data(), 0) != 0) out.reset();
  return out;
}

// A deep copy of an object the caller holds still; pointer objects inside
// are locked (try-lock) while they are copied. Throws Refused.
Owned copy_object(KyHandle src, int depth, std::vector<KyHandle>& path, Held& held, CopyInfo& info) {
  // The depth limit bounds both the recursion and the number of pointer mutexes held at the same
  // time.
  if (depth > kMaxDepth) throw Refused{Outcome::refused, "objects nested deeper than " + std::to_string(kMaxDepth)};
  // Only the chain from the outermost object down to this one is searched. The same object twice
  // side by side in a list is copied twice; an object found inside itself would never end and is
  // refused.
  if (std::find(path.begin(), path.end(), src) != path.end())
    throw Refused{Outcome::refused, "a list that holds itself"};
  path.push_back(src);
  // Takes src off the path on each way out, a thrown Refused included; otherwise a later sibling
  // with the same handle would look like a cycle.
  struct Pop {
    std::vector<KyHandle>& p;
    ~Pop() { p.pop_back(); }
  } pop{path};
  const std::int32_t type = ky_obj_type(src);
  switch (type) {
    case KY_TYPE_PTR_OBJ: {
      KyHandle m = ky_ptr_getMutex(src);
      // Thrown before unlock exists, so a mutex that was not obtained is not given back. One busy
      // element makes the whole copy fail, because a copy with a silent gap would mislead.
      if (m != 0 && !try_briefly(m)) throw Refused{Outcome::busy, "a shared element is busy"};
      struct Unlock {
        KyHandle m;
        ~Unlock() {
          if (m != 0) (void)ky_sys_unlockMutex(m);
        }
      } unlock{m};
      KyHandle inner = ky_ptr_getObj(src);
      // An empty pointer gives an empty result; inside a list it is left out, as the outermost
      // object it makes copy_row report that nothing could be copied.
      if (inner == 0) return Owned{};
      // The inner object is copied in place of the pointer, so the result holds no shared objects.
      // The mutex is released only after the copy is complete.
      return copy_object(inner, depth + 1, path, held, info);
    }
    case KY_TYPE_PTR_LIST:
    case KY_TYPE_LIST: {
      // Both kinds of list become a plain list, since the copied elements belong to the copy
      // alone.
      Owned out(ky_obj_create(KY_TYPE_LIST));
      const bool pointers = type == KY_TYPE_PTR_LIST;
      const std::int32_t n = pointers ? ky_ptr_listCount(src) : ky_list_count_o(src);
      // One pointer object serves for all elements of a pointer list; ky_ptr_listGet points it at
      // element i on each turn.
      Owned cell(pointers ? ky_obj_create(KY_TYPE_PTR_OBJ) : 0);
      for (std::int32_t i = 0; i < n; ++i) {
        KyHandle e = 0;
        if (pointers) {
          if (ky_ptr_listGet(src, cell.get(), i) != 0) continue;
          e = cell.get();
        } else {
          e = ky_list_get(src, i);
        }
        // Elements that cannot be fetched, are empty or fail to copy are left out and later ones
        // move up: with element 1 of three empty, the old element 2 is at index 1 of the copy.
        if (e == 0) continue;
        // A large image inside a list is thinned as well, but info describes the outermost object,
        // so its step is not passed on.
        CopyInfo ignored;
        Owned c = copy_object(e, depth + 1, path, held, ignored);
        if (c) (void)ky_list_append(out.get(), c.get());
      }
      return out;
    }
    case KY_TYPE_IMAGE:
      return copy_image(src, info);
    default: {
      Owned out(ky_obj_create(type));
      if (out && ky_obj_copy(src, out.get()) != 0) out.reset();
      return out;
    }
  }
}

// The format must contain exactly one conversion for a double; text beyond 63 characters is cut
// off.
std::string fmt(const char* f, double a) {
  char b[64];
  std::snprintf(b, sizeof b, f, a);
  return b;
}

const char* value_type_name(std::int32_t t) {
  switch (t) {
    case KY_U8: return "u8";
    case KY_U16: return "u16";
    case KY_F32: return "f32";
    default: return "?";
  }
}

// The base image as 8-bit RGB: 8-bit values as they are, others spread
// from their smallest to their largest value over 0..255; one channel
// grey, two: the first as grey, four: without the fourth.
cv::Mat display_rgb(KyHandle img) {
  // An empty Mat is returned when the size or the pixels cannot be read; picture tests for it.
  std::int32_t w = 0, h = 0, ch = 0, type = 0, row_bytes = 0, total = 0;
  void* data = nullptr;
  std::int64_t stride = 0;
  if (ky_img_info(img, &w, &h, &ch, &type, &row_bytes, &total) != 0 || w <= 0 || h <= 0 ||
      ky_img_getPointer(img, &data, &stride) != 0 || data == nullptr)
    return {};
  const int depth = type == KY_U8 ? CV_8U : type == KY_U16 ? CV_16U : CV_32F;
  // A header over the library's own pixels, not a copy: img has to stay alive while src is used,
  // and nothing may write through src.
  cv::Mat src(h, w, CV_MAKETYPE(depth, ch), data, static_cast<std::size_t>(stride));
  cv::Mat u8;
  if (depth == CV_8U) {
    u8 = src;
  } else {
    // Seen as one channel, the smallest and largest value are found over all channels together, so
    // one scale applies to the whole picture and the balance between its channels is kept.
    cv::Mat flat = src.reshape(1);
    double lo = 0, hi = 0;
    cv::Mat finite = flat;
    if (depth == CV_32F) {
      // patchNaNs writes in place, so it gets a clone; on flat it would change the inspected
      // image.
      finite = flat.clone();
      cv::patchNaNs(finite, 0);
    }
    cv::minMaxLoc(finite, &lo, &hi);
    // An infinite value leaves no usable range. The range 0..255 gives scale 1 and offset 0, and
    // convertTo clamps what lies outside.
    if (depth == CV_32F && (!std::isfinite(lo) || !std::isfinite(hi))) lo = 0, hi = 255;
    // With lo 100 and hi 610 the scale is 0.5 and the offset -50, so a value of 300 becomes 100.
    // An image of one single value would divide by zero; it gets scale 1 and comes out black.
    double scale = hi > lo ? 255.0 / (hi - lo) : 1.0;
    finite.reshape(ch).convertTo(u8, CV_8U, scale, -lo * scale);
  }
  cv::Mat rgb;
  switch (ch) {
    case 1: cv::cvtColor(u8, rgb, cv::COLOR_GRAY2RGB); break;
    case 2: {
      cv::Mat first;
      cv::extractChannel(u8, first, 0);
      cv::cvtColor(first, rgb, cv::COLOR_GRAY2RGB);
      break;
    }
    // Cloned because u8 may still be the library's memory. The other cases write into a new rgb,
    // so the result owns its pixels in each of them.
    case 3: rgb = u8.clone(); break;
    default: cv::cvtColor(u8, rgb, cv::COLOR_RGBA2RGB); break;
  }
  return rgb;
}

// The library's colour word for an overlay: byte k goes to channel k, and
// the picture's channels are red, green, blue.
std::uint32_t library_colour(std::uint32_t rgb) {
  // Swaps the first and third bytes: 0xFF8000 (orange) becomes 0x0080FF, whose lowest byte FF goes
  // to channel 0, red.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

// Draws one object over the canvas; false (and a note) when its kind has
// no drawing.
void draw_object(KyHandle canvas, KyHandle obj, std::uint32_t colour, const std::string& what,
                 std::vector<std::string>& notes, int depth = 0) {
  const std::uint32_t c = library_colour(colour);
  const std::int32_t type = ky_obj_type(obj);
  std::int32_t r = 0;
  switch (type) {
    case KY_TYPE_REGION:
      // An empty region draws nothing and leaves no note, as there is nothing to miss.
      if (ky_obj_isEmpty(obj) != 0) return;
      r = ky_dra_mask(canvas, obj, c, 0.35);
      // Drawn only when the mask succeeded, so r keeps the first failure for the note at the end.
      if (r == 0) r = ky_dra_region(canvas, obj, c, 0);
      break;
    case KY_TYPE_CONTOUR:
      if (ky_obj_isEmpty(obj) != 0) return;
      r = ky_dra_contour(canvas, obj, c, 1);
      break;
    case KY_TYPE_MATRIX: {
      // rows of (row, column[, angle[, ...]]): match results and points
      const std::int32_t rows = ky_mat_rows(obj), cols = ky_mat_cols(obj);
      if (rows <= 0) return;
      if (cols < 2) {
        notes.push_back(what + ": a matrix of one column is not drawn");
        return;
      }
      std::vector<double> v(static_cast<std::size_t>(cols));
      // Stops at the first drawing call that fails, so a broken matrix gives one note and not one
      // for each row.
      for (std::int32_t i = 0; i < rows && r == 0; ++i) {
        if (ky_mat_getRow(obj, i, v.data(), cols) < 0) break;
        // A NaN or infinite position has no place on the canvas; the row is skipped and the rest
        // are still drawn.
        if (!std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
        r = ky_dra_marker(canvas, v[0], v[1], 0, 11, c);
        // The third column is an angle in radians, drawn 20 pixels long. From row 100, column 50,
        // angle 0 ends at (100, 70), to the right, and a quarter turn ends at (80, 50), upwards,
        // because rows count downwards.
        if (r == 0 && cols >= 3 && std::isfinite(v[2]))
          r = ky_dra_arrow(canvas, v[0], v[1], v[0] - 20 * std::sin(v[2]), v[1] + 20 * std::cos(v[2]), c, 1);
      }
      break;
    }
    case KY_TYPE_LIST: {
      // Ends the recursion for a list nested too deeply, or one that contains itself, without a
      // note.
      if (depth >= kMaxDepth) return;
      const std::int32_t n = ky_list_count_o(obj);
      // Elements share the colour of their list, and their notes carry the full way to them, such
      // as "row 4 element 2".
      for (std::int32_t i = 0; i < n; ++i)
        if (KyHandle e = ky_list_get(obj, i))
          draw_object(canvas, e, colour, what + " element " + std::to_string(i), notes, depth + 1);
      return;
    }
    case KY_TYPE_MEASURE:
      r = ky_dra_measurer(canvas, obj, c, 1);
      break;
    default:
      notes.push_back(what + ": " + type_name(type) + " is not drawn");
      return;
  }
  if (r != 0) notes.push_back(what + ": not drawn (" + std::to_string(r) + ")");
}

}  // namespace

// The palette has eight colours and repeats: overlay 8 has the colour of overlay 0.
std::uint32_t overlay_colour(std::size_t k) {
  static constexpr std::uint32_t kPalette[] = {0xFF3030, 0x30E030, 0x3070FF, 0xFFD000,
                                               0xFF30FF, 0x00E0E0, 0xFF8000, 0xA060FF};
  return kPalette[k % std::size(kPalette)];
}

// Gives a usable text for each type number, so callers may build strings from it without a null
// check.
const char* type_name(std::int32_t type) {
  const char* n = object_type_name(type);
  return n ? n : "object";
}

// Takes x and y in pixels of the source image and reads the unscaled base copy, so neither
// overlays nor the picture's scaling affect the values. The result is empty outside the image or
// when a channel cannot be read.
std::vector<double> Picture::values_at(std::int32_t x, std::int32_t y) const {
  std::vector<double> v;
  if (!base || x < 0 || y < 0 || x >= source_width || y >= source_height) return v;
  const std::int32_t ch = ky_img_channels(base.get());
  for (std::int32_t k = 0; k < ch; ++k) {
    double value = 0;
    // The copy holds every base_step-th pixel: with base_step 4, source column 1003 reads column
    // 250 of the copy, which was taken from source column 1000.
    if (ky_img_getValue(base.get(), x / base_step, y / base_step, k, &value) != 0) return {};
    v.push_back(value);
  }
  return v;
}

// Reads the object in place, so the caller has to keep it still for the whole call; the Summary
// returned holds text and numbers and no handles. Lists call this again for each element with
// depth + 1.
Summary summarise(KyHandle obj, int depth) {
  Summary s;
  s.type = ky_obj_type(obj);
  s.kind = type_name(s.type);
  switch (s.type) {
    case KY_TYPE_IMAGE: {
      std::int32_t w = 0, h = 0, ch = 0, type = 0, rb = 0, total = 0;
      if (ky_img_info(obj, &w, &h, &ch, &type, &rb, &total) != 0 || w <= 0) {
        s.text = "empty image";
        break;
      }
      s.value_type = value_type_name(type);
      s.figures = {{"width", w}, {"height", h}, {"channels", ch}};
      s.text = std::to_string(w) + " x " + std::to_string(h) + " x " + std::to_string(ch) + " " + s.value_type;
      break;
    }
    case KY_TYPE_REGION: {
      std::int32_t area = 0, r1 = 0, c1 = 0, r2 = 0, c2 = 0;
      if (ky_obj_isEmpty(obj) != 0) {
        s.text = "empty region";
        s.figures = {{"area", 0}};
        break;
      }
      if (ky_re_area(obj, &area) != 0 || ky_re_smallestRect(obj, &r1, &c1, &r2, &c2) != 0) {
        s.text = "region";
        break;
      }
      s.figures = {{"area", area}, {"row1", r1}, {"col1", c1}, {"row2", r2}, {"col2", c2}};
      s.text = "area " + std::to_string(area) + ", rows " + std::to_string(r1) + ".." + std::to_string(r2) +
               ", columns " + std::to_string(c1) + ".." + std::to_string(c2);
      break;
    }
    case KY_TYPE_CONTOUR: {
      std::int32_t n = 0;
      double length = 0;
      if (ky_cont_count(obj, &n) != 0 || ky_cont_length(obj, &length) != 0) {
        s.text = "contour";
        break;
      }
      s.figures = {{"points", n}, {"length", length}};
      s.text = std::to_string(n) + " points, length " + fmt("%.1f", length);
      break;
    }
    case KY_TYPE_MATRIX: {
      const std::int32_t rows = ky_mat_rows(obj), cols = ky_mat_cols(obj);
      s.figures = {{"rows", rows}, {"cols", cols}};
      s.text = std::to_string(rows) + " x " + std::to_string(cols);
      break;
    }
    case KY_TYPE_LIST:
    case KY_TYPE_PTR_LIST: {
      const bool pointers = s.type == KY_TYPE_PTR_LIST;
      const std::int32_t n = pointers ? ky_ptr_listCount(obj) : ky_list_count_o(obj);
      s.count = n;
      s.figures = {{"count", n}};
      // Elements counted by type number; numbers outside 0..63 are left out of the count.
      std::array<std::int32_t, 64> kinds{};
      // Elements of a plain list are the list's own; those of a pointer
      // list are shared and summarised through a pointer of our own under
      // their mutex.
      Owned cell(pointers ? ky_obj_create(KY_TYPE_PTR_OBJ) : 0);
      // At the depth limit the loop does not run, so a list there shows its element count and no
      // elements. This also ends cycles that run through more than one list.
      for (std::int32_t i = 0; i < n && depth < kMaxDepth; ++i) {
        Summary e;
        if (pointers) {
          KyHandle m = 0;
          if (ky_ptr_listGet(obj, cell.get(), i) != 0) continue;
          m = ky_ptr_getMutex(cell.get());
          if (m != 0 && !try_briefly(m)) {
            // Here a busy element is listed as busy and the rest go on, unlike copy_object, which
            // gives up the whole copy.
            e.kind = "busy";
            e.text = "busy";
          } else {
            KyHandle inner = ky_ptr_getObj(cell.get());
            // A list that directly holds itself is named as such instead of being unfolded down to
            // the depth limit. The inner object is read only while its mutex is held, released
            // just below.
            e = inner == obj ? Summary{s.type, s.kind, "this list itself", {}, {}, 0, {}}
                             : summarise(inner, depth + 1);
            if (m != 0) (void)ky_sys_unlockMutex(m);
          }
        } else {
          KyHandle e_h = ky_list_get(obj, i);
          e = e_h == obj ? Summary{s.type, s.kind, "this list itself", {}, {}, 0, {}} : summarise(e_h, depth + 1);
        }
        if (e.type >= 0 && e.type < static_cast<std::int32_t>(kinds.size())) ++kinds[static_cast<std::size_t>(e.type)];
        // Only the first kShownElements are kept; count still tells the full number.
        if (s.elements.size() < kShownElements) s.elements.push_back(std::move(e));
      }
      s.text = std::to_string(n) + (n == 1 ? " element" : " elements");
      std::string parts;
      for (std::size_t t = 0; t < kinds.size(); ++t)
        if (kinds[t] != 0)
        {
          std::string name = type_name(static_cast<std::int32_t>(t));
          // Plural by adding an s, unless the name already ends in one.
          if (kinds[t] > 1 && name.back() != 's') name += 's';
          parts += (parts.empty() ? "" : ", ") + std::to_string(kinds[t]) + " " + name;
        }
      // The kinds are named only when all n elements are listed; after a skipped or dropped
      // element the breakdown would not describe the list as shown.
      if (!parts.empty() && static_cast<std::int64_t>(s.elements.size()) == n) s.text += ": " + parts;
      break;
    }
    case KY_TYPE_PTR_OBJ: {
      KyHandle inner = ky_ptr_getObj(obj);
      if (inner == 0 || depth >= kMaxDepth) {
        s.text = "pointer";
        break;
      }
      // Replaces s completely, type and kind included, so a pointer is shown as the object behind
      // it.
      s = summarise(inner, depth + 1);
      break;
    }
    default:
      s.text = ky_obj_isEmpty(obj) != 0 ? "empty" : "";
      break;
  }
  return s;
}

Outcome Inspector::rows(std::vector<RowEntry>& out, std::string& message) {
  out.clear();
  Session session(v_);
  if (!session.ready(message)) return Outcome::stopped;
  ObjectTable& t = v_.objects();
  for (std::int32_t r = 0; r < kRowCount; ++r) {
    RowEntry e;
    e.row = r;
    // Created anew for each row, so one row's locks are released before the next row is tried and
    // no worker is kept out of the whole table.
    Held held;
    KyHandle obj = 0;
    Outcome o = hold_row(t, r, held, obj, &e);
    // Empty rows are left out, so the index in out is not the row number; e.row is.
    if (o == Outcome::empty) continue;
    if (o == Outcome::busy) {
      e.busy = true;
      e.object.kind = "busy";
      e.object.text = "busy";
      // hold_row may have filled these before a later lock was refused; a busy row reports no list
      // reference.
      e.list_row = e.element = -1;
    } else {
      e.object = summarise(obj);
    }
    out.push_back(std::move(e));
  }
  return Outcome::ok;
}

// Drops the CopyInfo, so the caller is not told here when a large image was thinned; picture calls
// copy_row directly to keep it.
Outcome Inspector::copy(RowRef r, Owned& out, std::string& message) {
  out.reset();
  Session session(v_);
  if (!session.ready(message)) return Outcome::stopped;
  CopyInfo info;
  return copy_row(r, out, message, info);
}

// Needs a Session that is ready and held by the caller. It opens none itself because picture calls
// it several times under one Session, and locking a std::mutex again from the same thread is
// undefined.
Outcome Inspector::copy_row(RowRef r, Owned& out, std::string& message, CopyInfo& info) {
  out.reset();
  info = CopyInfo{};
  // Checked before hold_row, which uses the number to reach the row and its mutex. Request numbers
  // arrive here without any earlier range check.
  if (!row_in_range(r.row)) {
    message = "row " + std::to_string(r.row) + " is out of range (0.." + std::to_string(kRowCount - 1) + ")";
    return Outcome::out_of_range;
  }
  // Lives until the return, past the copying below; out owns its object and needs none of these
  // locks afterwards.
  Held held;
  KyHandle obj = 0;
  Outcome o = hold_row(v_.objects(), r.row, held, obj, nullptr);
  if (o == Outcome::busy) {
    message = row_text(r) + " is busy";
    return o;
  }
  if (o == Outcome::empty) {
    message = row_text(r) + " is empty";
    return o;
  }
  try {
    std::vector<KyHandle> path;
    if (r.element >= 0) {
      // an element of the list the row holds
      const std::int32_t type = ky_obj_type(obj);
      KyHandle e = 0;
      // Declared outside the branches because e may be this cell's handle, which has to stay valid
      // until copy_object is done.
      Owned cell;
      if (type == KY_TYPE_LIST) {
        e = ky_list_get(obj, r.element);
      } else if (type == KY_TYPE_PTR_LIST) {
        cell = Owned(ky_obj_create(KY_TYPE_PTR_OBJ));
        if (ky_ptr_listGet(obj, cell.get(), r.element) == 0) e = cell.get();
      } else {
        message = "row " + std::to_string(r.row) + " holds no list";
        return Outcome::empty;
      }
      if (e == 0) {
        message = row_text(r) + " does not exist";
        return Outcome::empty;
      }
      // The list goes on the path although it is not copied itself, so an element that leads back
      // to it is refused. The element starts at depth 1 for the same reason: the list is level 0.
      path.push_back(obj);
      out = copy_object(e, 1, path, held, info);
    } else {
      out = copy_object(obj, 0, path, held, info);
    }
  } catch (const Refused& f) {
    message = row_text(r) + ": " + f.message;
    return f.outcome;
  }
  if (!out) {
    message = row_text(r) + " could not be copied";
    return Outcome::refused;
  }
  return Outcome::ok;
}

Outcome Inspector::picture(RowRef image, std::span<const RowRef> overlays, std::int64_t max_pixels, Picture& out,
                           std::string& message) {
  out = Picture{};
  // Refused before any lock is taken or pixel copied.
  if (overlays.size() > kMaxOverlays) {
    message = "at most " + std::to_string(kMaxOverlays) + " rows are drawn over an image";
    return Outcome::refused;
  }
  Session session(v_);
  if (!session.ready(message)) return Outcome::stopped;
  // The image row: copied (large ones every step-th pixel).
  Owned base;
  CopyInfo info;
  // Without its image there is no picture, so a refusal here ends the call; a refused overlay
  // further down only adds a note.
  if (Outcome o = copy_row(image, base, message, info); o != Outcome::ok) return o;
  const std::int32_t copy_step = info.step;
  if (ky_obj_type(base.get()) != KY_TYPE_IMAGE || ky_img_isValid(base.get()) == 0) {
    message = row_text(image) + " holds " +
              (ky_obj_type(base.get()) == KY_TYPE_IMAGE ? std::string("an empty image")
                                                        : std::string("a ") + type_name(ky_obj_type(base.get()))) +
              ", not an image to draw over";
    return Outcome::not_an_image;
  }
  std::int32_t sw = ky_img_width(base.get()), sh = ky_img_height(base.get());
  cv::Mat rgb = display_rgb(base.get());
  if (rgb.empty()) {
    message = row_text(image) + ": the image cannot be shown";
    return Outcome::refused;
  }
  // Overlays at the copy's resolution: only when the copy is whole.
  if (!overlays.empty()) {
    if (copy_step != 1) {
      out.notes.push_back("overlays are not drawn on an image of more than " + std::to_string(kMaxCopyPixels) +
                          " pixels");
    } else {
      // The ky_dra_ functions draw on a library image, so the RGB pixels go into one and are read
      // back after the last overlay.
      Owned canvas(ky_obj_create(KY_TYPE_IMAGE));
      if (!canvas || ky_img_genData(canvas.get(), rgb.cols, rgb.rows, 3, KY_U8, rgb.data, static_cast<std::int64_t>(rgb.step)) != 0) {
        message = "no memory for the picture";
        return Outcome::refused;
      }
      for (std::size_t k = 0; k < overlays.size(); ++k) {
        Owned obj;
        std::string why;
        CopyInfo ignored;
        // A refused overlay is skipped but keeps its place in the palette, since the colour
        // follows k: the other overlays keep their colours when one row is busy.
        if (Outcome o = copy_row(overlays[k], obj, why, ignored); o != Outcome::ok) {
          out.notes.push_back(why);
          continue;
        }
        draw_object(canvas.get(), obj.get(), overlay_colour(k), row_text(overlays[k]), out.notes);
      }
      void* data = nullptr;
      std::int64_t stride = 0;
      if (ky_img_getPointer(canvas.get(), &data, &stride) != 0 || data == nullptr) {
        message = "the picture cannot be read";
        return Outcome::refused;
      }
      // Copied back while canvas is alive; its memory goes at the end of this block. The rows are
      // read by the library's stride.
      cv::Mat(rgb.rows, rgb.cols, CV_8UC3, data, static_cast<std::size_t>(stride)).copyTo(rgb);
    }
  }
  // Scaled down by a whole step to at most max_pixels.
  std::int32_t step = 1;
  const std::int64_t pixels = std::int64_t{rgb.cols} * rgb.rows;
  // A limit of 0 or less means no scaling. For 5000 x 4000 pixels and a limit of 16777216 the root
  // is 1.09, rounded up to step 2, which gives 2500 x 2000.
  if (max_pixels > 0 && pixels > max_pixels)
    step = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(pixels) / static_cast<double>(max_pixels))));
  if (step > 1) {
    cv::Mat small;
    // Rounded up like the thinned copy, so a side never becomes 0; INTER_AREA averages the pixels
    // that fall together.
    cv::resize(rgb, small, cv::Size((rgb.cols + step - 1) / step, (rgb.rows + step - 1) / step), 0, 0,
               cv::INTER_AREA);
    rgb = small;
  }
  out.width = rgb.cols;
  out.height = rgb.rows;
  // Source pixels for one picture pixel: a base thinned by 2 and a picture scaled by 3 give 6. The
  // base_step keeps the thinning alone, which values_at needs to read the base.
  out.step = step * copy_step;
  out.base_step = copy_step;
  out.source_width = info.width > 0 ? info.width : sw;
  out.source_height = info.height > 0 ? info.height : sh;
  out.rgb.resize(static_cast<std::size_t>(rgb.cols) * rgb.rows * 3);
  // Row by row, because a cv::Mat may have padding after its rows while out.rgb is packed;
  // encode_png relies on that packing.
  for (int y = 0; y < rgb.rows; ++y)
    std::memcpy(out.rgb.data() + static_cast<std::size_t>(y) * rgb.cols * 3, rgb.ptr(y), static_cast<std::size_t>(rgb.cols) * 3);
  // Handed over last, after the final use of base here; the Picture then owns the pixel values
  // without overlays.
  out.base = std::move(base);
  return Outcome::ok;
}

// ------------------------------------------------------------------ socket

namespace {

void json_string(std::string& o, std::string_view s) {
  o += '"';
  for (char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      default:
        // The cast matters where char is signed: there the bytes of UTF-8 text are negative and
        // would count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += c;
        }
    }
  }
  o += '"';
}

void json_number(std::string& o, double v) {
  char b[40];
  // JSON has no NaN or infinity, so these become null. Whole numbers below 1e15 are written in
  // full, as %.6g would turn 1234567 into 1.23457e+06; others keep six digits, 0.123456789 as
  // 0.123457.
  if (!std::isfinite(v)) o += "null";
  else if (v == std::floor(v) && std::abs(v) < 1e15) std::snprintf(b, sizeof b, "%.0f", v), o += b;
  else std::snprintf(b, sizeof b, "%.6g", v), o += b;
}

// Writes the members without the braces around them, so that rows_json can put its own keys into
// the same object.
void summary_json(std::string& o, const Summary& s) {
  o += "\"type\":";
  json_string(o, s.kind);
  o += ",\"summary\":";
  json_string(o, s.text);
  for (const auto& [name, value] : s.figures) {
    o += ',';
    json_string(o, name);
    o += ':';
    json_number(o, value);
  }
  if (!s.value_type.empty()) {
    o += ",\"value_type\":";
    json_string(o, s.value_type);
  }
  // A list has the elements key even when none are shown, so a reader can tell a list from other
  // objects by it.
  if (s.type == KY_TYPE_LIST || s.type == KY_TYPE_PTR_LIST) {
    o += ",\"elements\":[";
    for (std::size_t i = 0; i < s.elements.size(); ++i) {
      o += i ? ",{" : "{";
      summary_json(o, s.elements[i]);
      o += '}';
    }
    o += ']';
  }
}

void summary_text(std::string& o, const Summary& s, int indent) {
  for (std::size_t i = 0; i < s.elements.size(); ++i) {
    char b[48];
    std::snprintf(b, sizeof b, "%*s[%zu] ", indent, "", i);
    o += b;
    o += s.elements[i].kind;
    if (!s.elements[i].text.empty()) o += "  " + s.elements[i].text;
    o += '\n';
    summary_text(o, s.elements[i], indent + 4);
  }
  // Elements counted but not listed: a count of 40 with 32 listed gives "... 8 more". Nothing is
  // written when no element is listed, as the count is already in the summary text.
  if (s.count > static_cast<std::int64_t>(s.elements.size()) && !s.elements.empty()) {
    o += std::string(static_cast<std::size_t>(indent), ' ') + "... " +
         std::to_string(s.count - static_cast<std::int64_t>(s.elements.size())) + " more\n";
  }
}

// The words are views into s, so the request text has to outlive them. Only spaces separate words;
// an empty or blank text gives none.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

bool row_number(std::string_view w, RowRef& r) {
  // N or N:K (element K of the list in row N)
  std::int64_t v = 0;
  std::size_t i = 0;
  // At most nine digits are read, so the value fits an int32. A tenth digit stays unread and makes
  // the final test fail instead of overflowing.
  auto digits = [&](std::int64_t& out) {
    std::size_t start = i;
    out = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9' && i - start < 9) out = out * 10 + (w[i++] - '0');
    return i > start;
  };
  if (!digits(v)) return false;
  r.row = static_cast<std::int32_t>(v);
  r.element = -1;
  if (i < w.size() && w[i] == ':') {
    ++i;
    if (!digits(v)) return false;
    r.element = static_cast<std::int32_t>(v);
  }
  // The whole word has to be used up: "12" and "12:3" pass, "12:" and "12x" do not. On false r may
  // already be changed, so callers drop it.
  return i == w.size();
}

}  // namespace

std::string rows_json(const std::vector<RowEntry>& rows) {
  std::string o = "{\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowEntry& e = rows[i];
    o += i ? ",{" : "{";
    o += "\"row\":" + std::to_string(e.row) + ",\"busy\":" + (e.busy ? "true" : "false") + ",";
    // Only rows that refer to a list in another or the same row carry these two keys.
    if (e.list_row >= 0) {
      o += "\"list_row\":" + std::to_string(e.list_row) + ",\"element\":" + std::to_string(e.element) + ",";
    }
    summary_json(o, e.object);
    o += '}';
  }
  o += "]}\n";
  return o;
}

std::string rows_text(const std::vector<RowEntry>& rows) {
  std::string o;
  char b[96];
  for (const RowEntry& e : rows) {
    std::snprintf(b, sizeof b, "%6d  %-12s ", e.row, e.object.kind.c_str());
    o += b;
    o += e.object.text;
    if (e.list_row >= 0) o += "  (element " + std::to_string(e.element) + " of row " + std::to_string(e.list_row) + ")";
    o += '\n';
    // An indent of 8 puts the elements under the kind column, after the six digits of the row
    // number and two spaces.
    summary_text(o, e.object, 8);
  }
  if (rows.empty()) o += "no row holds an object\n";
  return o;
}

// An empty string stands for failure of any kind, which answer turns into an error line.
std::string encode_png(const Picture& p) {
  if (p.width <= 0 || p.height <= 0) return {};
  // cv::Mat takes a non-const pointer, but the pixels are only read here. No step is given, so the
  // rows must be packed as picture leaves them.
  cv::Mat rgb(p.height, p.width, CV_8UC3, const_cast<std::uint8_t*>(p.rgb.data()));
  cv::Mat bgr;
  // imencode expects blue, green, red; without the swap red and blue would change places in the
  // PNG.
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  std::vector<std::uint8_t> png;
  try {
    if (!cv::imencode(".png", bgr, png)) return {};
  } catch (const cv::Exception&) {
    return {};
  }
  return std::string(png.begin(), png.end());
}

// Looks at the first word only, to tell whether the line is meant for answer; a malformed request
// still passes and gets its error there.
bool is_request(std::string_view line) {
  auto w = words(line);
  return !w.empty() && (w[0] == "rows" || w[0] == "row");
}

std::string answer(VisionService& v, std::string_view request) {
  auto w = words(request);
  Inspector inspector(v);
  std::string message;
  if (w.size() == 2 && w[0] == "rows" && (w[1] == "json" || w[1] == "text")) {
    std::vector<RowEntry> rows;
    if (inspector.rows(rows, message) != Outcome::ok) return "error " + message + "\n";
    return w[1] == "json" ? rows_json(rows) : rows_text(rows);
  }
  // row N png [over M [R ...]]
  RowRef shown;
  // "row 5 png" shows row 5 itself; "row 5 png over 3 7" draws rows 5 and 7 over the image in row
  // 3. Four words mean "over" without an image row and are refused.
  if (w.size() < 3 || w[0] != "row" || w[2] != "png" || !row_number(w[1], shown) || (w.size() > 3 && w[3] != "over") ||
      w.size() == 4)
    return "error unknown request\n";
  RowRef image = shown;
  std::vector<RowRef> overlays;
  if (w.size() > 3) {
    if (!row_number(w[4], image)) return "error unknown request\n";
    // The row named first is the first overlay, so it gets the first palette colour and lies under
    // the ones that follow.
    overlays.push_back(shown);
    for (std::size_t i = 5; i < w.size(); ++i) {
      RowRef r;
      if (!row_number(w[i], r)) return "error unknown request\n";
      overlays.push_back(r);
    }
  }
  Picture p;
  // Written as it is up to 16 megapixels.
  if (inspector.picture(image, overlays, std::int64_t{16} << 20, p, message) != Outcome::ok)
    return "error " + message + "\n";
  std::string png = encode_png(p);
  if (png.empty()) return "error the picture cannot be encoded\n";
  // The reply starts with width, height and step, then one line for each note; an empty line ends
  // the header and the PNG bytes follow up to the end.
  std::string o = "png " + std::to_string(p.width) + " " + std::to_string(p.height) + " " + std::to_string(p.step);
  for (const std::string& n : p.notes) o += "\nnote " + n;
  o += "\n\n";
  // The PNG contains zero bytes, so the reply has to be sent by its size and not as a C string.
  return o + png;
}

}  // namespace vision
