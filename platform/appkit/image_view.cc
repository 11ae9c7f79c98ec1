// Image views: the image centred, scaled down proportionally to fit.
#include "platform/appkit/image_view.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace appkit {
namespace {

// ImageView keeps these fields current through its setters, and each setter calls update();
// paintEvent reads them on the next repaint.
class ImageWidget : public QWidget {
 public:
  std::shared_ptr<Image> image;
  ImageScaling scaling = ImageScaling::kProportionallyDown;
  ImageAlignment alignment = ImageAlignment::kCenter;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!image) return;
    const QImage& picture = image->qtImage();
    // A null picture has zero width and height, and the scale below divides by both.
    if (picture.isNull()) return;
    // The scale is capped at 1, so a picture is never enlarged. A 200 x 100 picture in a 50 x 50
    // view gets min(1, 0.25, 0.5) = 0.25 and is drawn 50 x 25.
    const double scale =
        scaling == ImageScaling::kNone
            ? 1.0
            : std::min({1.0, static_cast<double>(width()) / picture.width(),
                        static_cast<double>(height()) / picture.height()});
    const QSizeF size(picture.width() * scale, picture.height() * scale);
    // kTop puts the picture against y 0, the widget's top, since the toolkit's y grows downwards.
    // Otherwise the spare height is split evenly. With kNone and a larger picture, the offset is
    // negative and the overflow is cut equally on both sides.
    const double top = alignment == ImageAlignment::kTop ? 0 : (height() - size.height()) / 2;
    const QRectF target(QPointF((width() - size.width()) / 2, top), size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
  }
};

}  // namespace

ImageView::ImageView(const Rect& frame) : Control(frame, new ImageWidget()) {}

// The view's own field backs the getter, and the widget's copy drives painting. qtWidget() is the
// ImageWidget made in the constructor.
void ImageView::setImageScaling(ImageScaling scaling) {
  scaling_ = scaling;
  static_cast<ImageWidget*>(qtWidget())->scaling = scaling;
  qtWidget()->update();
}

void ImageView::setImageAlignment(ImageAlignment alignment) {
  alignment_ = alignment;
  static_cast<ImageWidget*>(qtWidget())->alignment = alignment;
  qtWidget()->update();
}

void ImageView::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  static_cast<ImageWidget*>(qtWidget())->image = image_;
  qtWidget()->update();
}

// This is the picture's unscaled size, or the current frame size while there is no image.
Size ImageView::fittingSize() const { return image_ ? image_->size() : frame().size; }

}  // namespace appkit
