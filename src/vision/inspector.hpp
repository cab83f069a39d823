// The vision inspector: what the kernel's vision program holds in the
// object table's rows, for people. It lists the occupied rows with a
// summary of each object and draws a row (an image, or regions, contours,
// lists of them and match results over an image row) as an RGB picture.
//
// It only reads. A row's lock is taken with a try-lock and held only while
// the object is summarised or copied; a row whose lock a worker holds is
// reported as busy instead of waited for. Conversion and drawing work on
// the copies, outside every row lock. A vision stop waits for an inspection
// in progress (at most its copies and drawing); an inspection while the
// library stops or is not running is refused with a message.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyvision/kyvision.h"

namespace vision {

class VisionService;
struct CopyInfo;  // inspector.cpp

// A library object the inspector made (a copy); released with it.
class Owned {
 public:
  Owned() = default;
  explicit Owned(KyHandle h) : h_(h) {}
  ~Owned() { reset(); }
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, 0)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, 0);
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  KyHandle get() const { return h_; }
  explicit operator bool() const { return h_ != 0; }
  void reset() {
    if (h_ != 0) (void)ky_obj_release(&h_);
    h_ = 0;
  }

 private:
  KyHandle h_ = 0;
};

// Lists show at most this many elements (the count is always given).
inline constexpr std::size_t kShownElements = 200;
// Objects inside objects (lists of lists, pointer objects) are followed
// this deep.
inline constexpr int kMaxDepth = 6;
// Images of more pixels are copied at every n-th row and column.
inline constexpr std::int64_t kMaxCopyPixels = std::int64_t{64} << 20;
// Rows drawn over one image at most.
inline constexpr std::size_t kMaxOverlays = 8;

struct Summary {
  std::int32_t type = 0;  // KY_TYPE_..., 0 when unknown
  std::string kind;       // "image", "region", "contour", "list", "matrix", ...
  std::string text;       // one line, for people
  // The numbers behind the text, by name (JSON; images also "value_type").
  std::vector<std::pair<std::string, double>> figures;
  std::string value_type;  // images: "u8", "u16", "f32"
  std::int64_t count = 0;  // lists: elements
  std::vector<Summary> elements;  // lists: the first kShownElements
};

struct RowEntry {
  std::int32_t row = 0;
  bool busy = false;  // a worker held the row's lock: nothing else is known
  // Element references: the row of the list and the element's index.
  std::int32_t list_row = -1;
  std::int32_t element = -1;
  Summary object;
};

// A row, or an element of the list it holds (element >= 0).
struct RowRef {
  std::int32_t row = 0;
  std::int32_t element = -1;
};

enum class Outcome { ok, busy, empty, out_of_range, stopped, not_an_image, refused };

struct Picture {
  std::int32_t width = 0, height = 0;                // of rgb
  std::int32_t source_width = 0, source_height = 0;  // of the image row
  std::int32_t step = 1;                             // source pixels per picture pixel
  std::vector<std::uint8_t> rgb;                     // width * height * 3, rows top down
  std::vector<std::string> notes;                    // overlays not drawn, and why
  Owned base;  // the image row's copy (values under the cursor)
  std::int32_t base_step = 1;  // the copy holds every base_step-th pixel
  // The image row's values at source pixel (x, y); empty outside.
  std::vector<double> values_at(std::int32_t x, std::int32_t y) const;
};

// The colour of the k-th overlay (0xRRGGBB).
std::uint32_t overlay_colour(std::size_t k);

class Inspector {
 public:
  explicit Inspector(VisionService& v) : v_(v) {}

  // Every occupied row in row order, busy ones included.
  Outcome rows(std::vector<RowEntry>& out, std::string& message);
  // A copy of a row's object (pointer objects looked through; pointer
  // lists copied as plain lists).
  Outcome copy(RowRef r, Owned& out, std::string& message);
  // The image row (or list element) `image` as an 8-bit RGB picture of at
  // most max_pixels pixels (larger ones scaled down by a whole step), the
  // objects of the overlay rows drawn over it at full resolution, the k-th
  // in overlay_colour(k).
  Outcome picture(RowRef image, std::span<const RowRef> overlays, std::int64_t max_pixels, Picture& out,
                  std::string& message);

 private:
  // copy() inside an inspection; info: what an image's copy is of.
  Outcome copy_row(RowRef r, Owned& out, std::string& message, CopyInfo& info);
  VisionService& v_;
};

// Summary of an object (any thread; the caller keeps it from changing).
Summary summarise(KyHandle object, int depth = 0);
// "type" names of the rows' JSON and the dialog.
const char* type_name(std::int32_t type);

// The statistics socket's inspector requests:
//   "rows json" | "rows text"
//   "row N png [over M [R ...]]"   row N, or N (and R ...) drawn over image row M
// N:K names element K of the list in row N. rows: the document; row: the
// lines "png W H STEP" and "note TEXT" (overlays not drawn), an empty line
// and the PNG's bytes; or "error MESSAGE\n". is_request tells whether a
// line is one of them.
bool is_request(std::string_view line);
std::string answer(VisionService& v, std::string_view request);
std::string rows_json(const std::vector<RowEntry>& rows);
std::string rows_text(const std::vector<RowEntry>& rows);
// PNG of a picture ("" when it cannot be encoded).
std::string encode_png(const Picture& p);

}  // namespace vision
