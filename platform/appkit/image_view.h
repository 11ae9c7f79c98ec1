// ImageView: shows an image centred in its frame, scaled down proportionally when it is larger
// (never up).
#ifndef PLATFORM_APPKIT_IMAGE_VIEW_H_
#define PLATFORM_APPKIT_IMAGE_VIEW_H_

#include <memory>

#include "platform/appkit/control.h"
#include "platform/appkit/image.h"

namespace appkit {

class ImageView : public Control {
 public:
  explicit ImageView(const Rect& frame);

  const std::shared_ptr<Image>& image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);

 protected:
  Size fittingSize() const override;

 private:
  std::shared_ptr<Image> image_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_IMAGE_VIEW_H_
