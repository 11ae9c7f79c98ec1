#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/base/scoped_temp_dir.h"

namespace appkit {
namespace {

class ControlsTest : public AppKitTest {
 protected:
  ControlsTest() : window_(MakeRect(100, 100, 400, 240), kWindowStyleMaskTitled) {}

  template <typename T, typename... Args>
  T* Add(Args&&... args) {
    return static_cast<T*>(
        window_.contentView()->addSubview(std::make_unique<T>(std::forward<Args>(args)...)));
  }

  Window window_;
};

TEST_F(ControlsTest, TitlesArePlainTextAndControlsSizeToTheirText) {
  Button* button = Add<Button>(MakeRect(10, 10, 40, 24), ButtonType::kPush);
  button->setTitle("Terms & Conditions");
  EXPECT_EQ(button->title(), "Terms & Conditions");
  // The toolkit would take a lone "&" for a shortcut mark and hide it.
  EXPECT_EQ(static_cast<QAbstractButton*>(button->qtWidget())->text().toStdString(),
            "Terms && Conditions");

  TextField* field = Add<TextField>(MakeRect(10, 40, 10, 10));
  field->setStringValue("<b>Preparing...</b>");
  field->sizeToFit();
  EXPECT_GT(field->frame().size.width, 60);
  EXPECT_EQ(field->frame().origin, (Point{10, 40}));
  const double one_line = field->frame().size.height;
  // Wrapped at a narrow width the same text takes more lines.
  field->setFrameSize(Size{40, one_line});
  field->setWraps(true);
  field->sizeToFit();
  EXPECT_GT(field->frame().size.height, one_line);
  EXPECT_EQ(field->frame().size.width, 40);
}

TEST_F(ControlsTest, OnOffButtonsMatrixAndProgressValues) {
  Button* check = Add<Button>(MakeRect(10, 10, 200, 18), ButtonType::kSwitch);
  Button* disclosure = Add<Button>(MakeRect(10, 40, 20, 20), ButtonType::kDisclosure);
  int clicks = 0;
  disclosure->setAction([&](Object* sender) {
    EXPECT_EQ(sender, disclosure);
    ++clicks;
  });
  EXPECT_EQ(check->state(), kControlStateValueOff);
  check->setState(kControlStateValueOn);
  EXPECT_EQ(check->integerValue(), 1);
  disclosure->performClick(nullptr);
  EXPECT_EQ(disclosure->state(), kControlStateValueOn) << "a click turns it on, then acts";
  EXPECT_EQ(clicks, 1);
  disclosure->setState(1 - disclosure->integerValue());
  EXPECT_EQ(disclosure->state(), kControlStateValueOff);
  EXPECT_EQ(clicks, 1) << "setting the state is not a click";

  Matrix* matrix = Add<Matrix>(MakeRect(10, 70, 300, 40), std::vector<std::string>{"Me", "All"});
  std::vector<int64_t> chosen;
  matrix->cellAtRow(1, 0)->setAction([&](Object* sender) {
    EXPECT_EQ(sender, matrix);
    chosen.push_back(matrix->selectedRow());
  });
  EXPECT_EQ(matrix->selectedRow(), 0);
  matrix->selectCellAtRow(1, 0);
  EXPECT_EQ(matrix->selectedRow(), 1);
  EXPECT_TRUE(chosen.empty());
  matrix->selectCellAtRow(0, 0);
  matrix->clickCellAtRow(1);
  EXPECT_EQ(chosen, std::vector<int64_t>{1});
  EXPECT_EQ(matrix->cellAtRow(2, 0), nullptr);
  EXPECT_EQ(matrix->cellAtRow(0, 1), nullptr);

  ProgressIndicator* bar = Add<ProgressIndicator>(MakeRect(10, 120, 200, 20));
  bar->setIndeterminate(false);
  bar->setDoubleValue(250);
  EXPECT_EQ(bar->doubleValue(), 100);
  bar->setDoubleValue(-1);
  EXPECT_EQ(bar->doubleValue(), 0);
  EXPECT_FALSE(bar->isAnimating());
  bar->startAnimation(nullptr);
  EXPECT_TRUE(bar->isAnimating());
  bar->stopAnimation(nullptr);
  EXPECT_FALSE(bar->isAnimating());
}

// Rows of |picture| that hold red pixels, and whether every pixel of those rows is red.
std::pair<int, bool> RedRows(const QImage& picture) {
  int rows = 0;
  bool full = true;
  for (int y = 0; y < picture.height(); ++y) {
    int red = 0;
    for (int x = 0; x < picture.width(); ++x) {
      const QColor color = picture.pixelColor(x, y);
      red += color.red() > 200 && color.green() < 60 ? 1 : 0;
    }
    if (red > 0) ++rows;
    if (red > 0 && red != picture.width()) full = false;
  }
  return {rows, full};
}

TEST_F(ControlsTest, ImagesScaleDownProportionallyOrShowAtTheirOwnSize) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  QImage wide(40, 20, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const std::string path = (dir.GetPath() / "wide.png").string();
  ASSERT_TRUE(wide.save(QString::fromStdString(path)));
  std::shared_ptr<Image> image = Image::imageWithContentsOfFile(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{40, 20}));
  EXPECT_FALSE(Image::imageWithContentsOfFile(path + ".missing"));

  ImageView* view = Add<ImageView>(MakeRect(0, 0, 20, 20));
  view->setImage(image);
  // Halved to 20 x 10, in the middle of the 20 x 20 frame.
  EXPECT_EQ(RedRows(view->qtWidget()->grab().toImage()), std::make_pair(10, true));
  // At its own size it fills the frame, cut at both sides.
  view->setImageScaling(ImageScaling::kNone);
  EXPECT_EQ(RedRows(view->qtWidget()->grab().toImage()), std::make_pair(20, true));
  // A smaller image is never enlarged.
  view->setImageScaling(ImageScaling::kProportionallyDown);
  view->setFrameSize(Size{80, 80});
  EXPECT_EQ(RedRows(view->qtWidget()->grab().toImage()).first, 20);
}

TEST_F(ControlsTest, CheckBoxTitleWithABoldPrefixWraps) {
  window_.contentView()->qtWidget()->setAutoFillBackground(true);
  Button* check = Add<Button>(MakeRect(10, 100, 300, 40), ButtonType::kSwitch);
  AttributedString title("Statistics - Help make Kelvo ZQ better by sending usage statistics");
  title.addFont(Font::boldSystemFontOfSize(12), Range{0, 10});
  check->setAttributedTitle(title);
  check->setWraps(true);
  window_.makeKeyAndOrderFront(nullptr);
  ProcessEvents();
  EXPECT_EQ(check->attributedTitle().runs().size(), 1u);
  ASSERT_TRUE(check->attributedTitle().runs()[0].font);
  EXPECT_TRUE(check->attributedTitle().runs()[0].font->bold);
  WritePicture(check->qtWidget(), "check_box_bold_prefix");
  // Two lines of text in the 40-point frame: dark pixels in both halves of the text column.
  const QImage picture = check->qtWidget()->grab().toImage();
  auto dark_in = [&](int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 30; x < picture.width(); ++x) dark += picture.pixelColor(x, y).lightness() < 100;
    return dark;
  };
  EXPECT_GT(dark_in(0, picture.height() / 2), 20);
  EXPECT_GT(dark_in(picture.height() / 2, picture.height()), 20);
}

}  // namespace
}  // namespace appkit
