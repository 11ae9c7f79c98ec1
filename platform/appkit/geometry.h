// Points, sizes, rectangles and character ranges as the window layer's callers see them: AppKit's
// coordinates, with the origin at the bottom left and y growing upwards, in points. Conversion to
// the toolkit's top-left coordinates happens only inside this layer, where a view is placed.
#ifndef PLATFORM_APPKIT_GEOMETRY_H_
#define PLATFORM_APPKIT_GEOMETRY_H_

#include <cstdint>
#include <ostream>

namespace appkit {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect MakeRect(double x, double y, double width, double height) {
  return Rect{Point{x, y}, Size{width, height}};
}

// Insets of a scroll view's content, in points.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

// A range of UTF-16 code units in a text, as the text views count characters.
struct Range {
  uint64_t location = 0;
  uint64_t length = 0;

  uint64_t end() const { return location + length; }
  // Whether |position| lies at or after the location and before the end.
  bool contains(uint64_t position) const { return position >= location && position < end(); }
  friend bool operator==(const Range&, const Range&) = default;
};

// The location of "not found" ranges.
inline constexpr uint64_t kNotFound = INT64_MAX;

// Autoresizing mask bits: which margins and sizes of a view follow its superview's size.
enum AutoresizingMask : uint64_t {
  kViewNotSizable = 0,
  kViewMinXMargin = 1,
  kViewWidthSizable = 2,
  kViewMaxXMargin = 4,
  kViewMinYMargin = 8,
  kViewHeightSizable = 16,
  kViewMaxYMargin = 32,
};

// The frame a view with |mask| and |frame| gets when its superview goes from |old_size| to
// |new_size|: along each axis the change is shared by the flexible parts (left margin, width,
// right margin; bottom margin, height, top margin) in proportion to their current lengths, or
// evenly when those are all zero; with no flexible part the view keeps its frame.
Rect AutoresizedFrame(const Rect& frame, uint64_t mask, const Size& old_size, const Size& new_size);

// The top-left rectangle of the toolkit for |frame| inside a parent of |parent_height|.
Rect FlippedRect(const Rect& frame, double parent_height);

std::ostream& operator<<(std::ostream& os, const Point& point);
std::ostream& operator<<(std::ostream& os, const Size& size);
std::ostream& operator<<(std::ostream& os, const Rect& rect);
std::ostream& operator<<(std::ostream& os, const Range& range);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_GEOMETRY_H_
