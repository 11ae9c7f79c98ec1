// Image: a picture from the main bundle's resources, by name.
#ifndef PLATFORM_APPKIT_IMAGE_H_
#define PLATFORM_APPKIT_IMAGE_H_

#include <memory>
#include <string>

#include "platform/appkit/geometry.h"

class QImage;

namespace appkit {

class Image {
 public:
  ~Image();

  // The bundle image |name| (Resources/<name>.png), loaded once; null when there is none or it
  // cannot be read.
  static std::shared_ptr<Image> imageNamed(const std::string& name);
  // The image in the file at |path|, or null.
  static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);

  Size size() const;
  const QImage& qtImage() const { return *image_; }

 private:
  explicit Image(std::unique_ptr<QImage> image);

  std::unique_ptr<QImage> image_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_IMAGE_H_
