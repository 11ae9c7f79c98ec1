// Bundle images, read by the toolkit's image readers.
#include "platform/appkit/image.h"

#include <QImage>

#include <map>
#include <utility>

#include "platform/appkit/qt_conversions.h"
#include "platform/foundation/main_bundle.h"

namespace appkit {
namespace {

// The bundle is asked only for resources with this extension, so imageNamed("logo") finds
// Resources/logo.png and nothing else.
constexpr char kImageExtension[] = "png";

}  // namespace

// Only imageWithContentsOfFile calls this, and only with a QImage that loaded, so size() and
// qtImage() dereference image_ without a check.
Image::Image(std::unique_ptr<QImage> image) : image_(std::move(image)) {}

Image::~Image() = default;

// static
std::shared_ptr<Image> Image::imageNamed(const std::string& name) {
  // Per bundle path, so a test that changes the main bundle gets that bundle's images.
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<Image>>* cache =
      new std::map<std::pair<std::string, std::string>, std::shared_ptr<Image>>();
  std::shared_ptr<const foundation::Bundle> bundle = foundation::MainBundle();
  const auto key = std::make_pair(bundle->bundlePath(), name);
  auto it = cache->find(key);
  // A cached image is shared. Every caller asking for the same name in the same bundle gets the
  // same Image object.
  if (it != cache->end()) return it->second;
  const std::string path = bundle->pathForResource(name, kImageExtension);
  // An empty path means the bundle has no such resource. Misses and failed loads are not cached,
  // so a later call looks again.
  std::shared_ptr<Image> image = path.empty() ? nullptr : imageWithContentsOfFile(path);
  if (image) (*cache)[key] = image;
  return image;
}

// static
std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
  auto image = std::make_unique<QImage>();
  // A file that cannot be read or decoded yields null rather than an Image around an empty QImage.
  if (!image->load(ToQString(path))) return nullptr;
  return std::shared_ptr<Image>(new Image(std::move(image)));
}

Size Image::size() const {
  // The picture's pixel dimensions, taken one to one as points.
  return Size{static_cast<double>(image_->width()), static_cast<double>(image_->height())};
}

}  // namespace appkit
