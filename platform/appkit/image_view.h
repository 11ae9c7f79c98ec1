// ImageView: shows an image centred in its frame, scaled down proportionally when it is larger
// (never up), or at its own size, cut at the frame's edges (for backgrounds); centred vertically
// too, or against the frame's top edge.
#ifndef PLATFORM_APPKIT_IMAGE_VIEW_H_
#define PLATFORM_APPKIT_IMAGE_VIEW_H_

#include <memory>

#include "platform/appkit/control.h"
#include "platform/appkit/image.h"

namespace appkit {

enum class ImageScaling { kProportionallyDown, kNone };
enum class ImageAlignment { kCenter, kTop };

class ImageView : public Control {
 public:
  explicit ImageView(const Rect& frame);

  ImageScaling imageScaling() const { return scaling_; }
  void setImageScaling(ImageScaling scaling);
  ImageAlignment imageAlignment() const { return alignment_; }
  void setImageAlignment(ImageAlignment alignment);

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);

 protected:
  Size fittingSize() const override;

 private:
  std::shared_ptr<Image> image_;
  ImageScaling scaling_ = ImageScaling::kProportionallyDown;
  ImageAlignment alignment_ = ImageAlignment::kCenter;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_IMAGE_VIEW_H_
