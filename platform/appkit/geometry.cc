// Autoresizing and the flip between AppKit's and the toolkit's coordinates.
#include "platform/appkit/geometry.h"

namespace appkit {
namespace {

// Shares |delta| among the flexible parts of one axis: |lengths| and |flexible| for the leading
// margin, the size and the trailing margin. Returns the new leading margin and size.
void DistributeAlongAxis(double delta, const double lengths[3], const bool flexible[3],
                         double* leading, double* size) {
  // Only flexible parts count toward the total. A negative length, such as a view that sticks out
  // past the superview's edge, weighs as zero, so no share can take the opposite sign to |delta|.
  double flexible_total = 0;
  int flexible_count = 0;
  for (int i = 0; i < 3; ++i) {
    if (!flexible[i]) continue;
    flexible_total += lengths[i] > 0 ? lengths[i] : 0;
    ++flexible_count;
  }
  *leading = lengths[0];
  *size = lengths[1];
  // With nothing flexible on this axis, the view keeps its leading margin and size. The trailing
  // margin then takes up the whole change, because it is whatever is left of the new superview
  // length.
  if (flexible_count == 0) return;
  auto share = [&](int i) {
    if (!flexible[i]) return 0.0;
    // Proportional share. Bottom and top margins 30 and 320 are flexible, and delta is 85. The
    // leading margin gets 85 * 30 / 350, about 7.29. The trailing margin's share is never written
    // back; it follows from the new leading margin and size.
    if (flexible_total > 0) return delta * (lengths[i] > 0 ? lengths[i] : 0) / flexible_total;
    // Every flexible length is zero or negative, so each flexible part gets the same share. For
    // example, 100 split between the height and the top margin gives 50 each.
    return delta / flexible_count;
  };
  *leading = lengths[0] + share(0);
  *size = lengths[1] + share(1);
}

}  // namespace

Rect AutoresizedFrame(const Rect& frame, uint64_t mask, const Size& old_size,
                      const Size& new_size) {
  Rect result = frame;
  // The trailing margin runs from the view's max edge to the old superview's edge. On the y axis
  // that is the top margin, because y grows upwards.
  const double x_lengths[3] = {frame.origin.x, frame.size.width,
                               old_size.width - frame.maxX()};
  const bool x_flexible[3] = {(mask & kViewMinXMargin) != 0, (mask & kViewWidthSizable) != 0,
                              (mask & kViewMaxXMargin) != 0};
  DistributeAlongAxis(new_size.width - old_size.width, x_lengths, x_flexible, &result.origin.x,
                      &result.size.width);
  const double y_lengths[3] = {frame.origin.y, frame.size.height,
                               old_size.height - frame.maxY()};
  const bool y_flexible[3] = {(mask & kViewMinYMargin) != 0, (mask & kViewHeightSizable) != 0,
                              (mask & kViewMaxYMargin) != 0};
  DistributeAlongAxis(new_size.height - old_size.height, y_lengths, y_flexible, &result.origin.y,
                      &result.size.height);
  // Shrinking the superview can drive a flexible size below zero. Only the size is clamped to 0;
  // the origin keeps its computed value.
  if (result.size.width < 0) result.size.width = 0;
  if (result.size.height < 0) result.size.height = 0;
  return result;
}

// Example: (20, 30, 100, 50) in a parent 400 high has its top edge at 80, so the toolkit's y is
// 400 - 80 = 320. The width, height and x are unchanged.
Rect FlippedRect(const Rect& frame, double parent_height) {
  return MakeRect(frame.origin.x, parent_height - frame.maxY(), frame.size.width,
                  frame.size.height);
}

// These print as (x, y), (w x h), {origin, size} and {location, length}. gtest uses them to show
// the values when an EXPECT_EQ on these types fails.
std::ostream& operator<<(std::ostream& os, const Point& point) {
  return os << "(" << point.x << ", " << point.y << ")";
}

std::ostream& operator<<(std::ostream& os, const Size& size) {
  return os << "(" << size.width << " x " << size.height << ")";
}

std::ostream& operator<<(std::ostream& os, const Rect& rect) {
  return os << "{" << rect.origin << ", " << rect.size << "}";
}

std::ostream& operator<<(std::ostream& os, const Range& range) {
  return os << "{" << range.location << ", " << range.length << "}";
}

}  // namespace appkit
