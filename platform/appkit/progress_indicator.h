// ProgressIndicator: a bar (determinate, 0 to 100 by default, or an indeterminate moving stripe)
// or a spinning wheel, animated between startAnimation and stopAnimation.
//
// For pictures in tests, SetAnimationsFrozenForTesting stops every animation at a fixed phase
// while the indicators still count as animating.
#ifndef PLATFORM_APPKIT_PROGRESS_INDICATOR_H_
#define PLATFORM_APPKIT_PROGRESS_INDICATOR_H_

#include <optional>

#include "platform/appkit/control.h"
#include "platform/appkit/style.h"

namespace appkit {

class ProgressWidget;

enum class ProgressIndicatorStyle { kBar, kSpinning };

class ProgressIndicator : public Control {
 public:
  explicit ProgressIndicator(const Rect& frame);
  ~ProgressIndicator() override;

  ProgressIndicatorStyle style() const { return style_; }
  void setStyle(ProgressIndicatorStyle style);
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  void setMinValue(double value);
  void setMaxValue(double value);
  double doubleValue() const { return value_; }
  // Clamped to the range.
  void setDoubleValue(double value);
  void startAnimation(Object* sender);
  void stopAnimation(Object* sender);
  bool isAnimating() const { return animating_; }
  // Its own appearance, whatever the application's; none follows the application.
  void setAppearance(const std::optional<Appearance>& appearance);
  const std::optional<Appearance>& appearance() const { return appearance_; }

  // How many animation steps were drawn (for tests: it grows while animating).
  int animationStepsForTesting() const;
  static void SetAnimationsFrozenForTesting(bool frozen);

 protected:
  Size fittingSize() const override;

 private:
  friend class ProgressWidget;
  ProgressWidget* widget() const;
  void SetAnimating(bool animating);

  ProgressIndicatorStyle style_ = ProgressIndicatorStyle::kBar;
  bool indeterminate_ = true;
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  bool animating_ = false;
  std::optional<Appearance> appearance_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_PROGRESS_INDICATOR_H_
