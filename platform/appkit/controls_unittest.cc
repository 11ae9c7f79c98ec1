/*
 * Exercises the appkit controls inside a test window: plain-text titles and sizing, on/off
 * buttons, matrix cells and progress values, image scaling, and pictures of check boxes, the
 * disclosure triangle, texts and the menu bar. Each test adds controls through the WindowTest
 * fixture's Add, shows the window, processes events, then reads the state back or grabs the
 * widgets' pixels with the toolkit. The pixel checks share a few helpers defined here: RedRows
 * counts red rows, RectIn places a widget in an ancestor's picture, IndicatorArea frames a box or
 * circle, and Bounds boxes the matching pixels. Contrast comes from MeasureContrast, with a ratio
 * of at least 3 for indicators and at least 4.5 for text.
 */
#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/matrix.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/qt_conversions.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/scoped_temp_dir.h"

namespace appkit {
namespace {

// Every test gets its window from MakeRect(100, 100, 400, 240), and every control frame below lies
// inside its 400 by 240 content.
class ControlsTest : public WindowTest {
 protected:
  ControlsTest() : WindowTest(MakeRect(100, 100, 400, 240)) {}
};

TEST_F(ControlsTest, TitlesArePlainTextAndControlsSizeToTheirText) {
  Button* button = Add<Button>(MakeRect(10, 10, 40, 24), ButtonType::kPush);
  // title() returns the text unchanged, while ApplyTitle passes it through EscapedMnemonic before
  // setText, so the widget text below has the "&" doubled.
  button->setTitle("Terms & Conditions");
  EXPECT_EQ(button->title(), "Terms & Conditions");
  // The toolkit would take a lone "&" for a shortcut mark and hide it.
  EXPECT_EQ(static_cast<QAbstractButton*>(button->qtWidget())->text().toStdString(),
            "Terms && Conditions");

  TextField* field = Add<TextField>(MakeRect(10, 40, 10, 10));
  // The text looks like markup but must be measured as plain text: from a width of 10, sizeToFit
  // has to grow the field past 60 while the origin stays at 10, 40.
  field->setStringValue("<b>Preparing...</b>");
  field->sizeToFit();
  EXPECT_GT(field->frame().size.width, 60);
  EXPECT_EQ(field->frame().origin, (Point{10, 40}));
  // The single-line height is the baseline that the wrapped measure below has to exceed.
  const double one_line = field->frame().size.height;
  // Wrapped at a narrow width the same text takes more lines.
  field->setFrameSize(Size{40, one_line});
  // The width is fixed at 40 before wrapping is turned on, and the test expects sizeToFit to keep
  // that width and grow only the height.
  field->setWraps(true);
  field->sizeToFit();
  EXPECT_GT(field->frame().size.height, one_line);
  EXPECT_EQ(field->frame().size.width, 40);
}

TEST_F(ControlsTest, OnOffButtonsMatrixAndProgressValues) {
  Button* check = Add<Button>(MakeRect(10, 10, 200, 18), ButtonType::kSwitch);
  Button* disclosure = Add<Button>(MakeRect(10, 40, 20, 20), ButtonType::kDisclosure);
  int clicks = 0;
  // The sender has to be the button itself, because Control::sendAction passes this.
  disclosure->setAction([&](Object* sender) {
    EXPECT_EQ(sender, disclosure);
    ++clicks;
  });
  EXPECT_EQ(check->state(), kControlStateValueOff);
  // setState changes a check box because it is checkable; integerValue reads it back as 1 through
  // state().
  check->setState(kControlStateValueOn);
  EXPECT_EQ(check->integerValue(), 1);
  // performClick calls the toolkit's click, which toggles the checkable triangle and emits
  // clicked; the Button constructor connects clicked to sendAction, so the action runs once.
  disclosure->performClick(nullptr);
  EXPECT_EQ(disclosure->state(), kControlStateValueOn) << "a click turns it on, then acts";
  EXPECT_EQ(clicks, 1);
  // 1 - integerValue turns 1 into 0; setChecked emits no clicked signal, so the action count stays
  // at 1.
  disclosure->setState(1 - disclosure->integerValue());
  EXPECT_EQ(disclosure->state(), kControlStateValueOff);
  EXPECT_EQ(clicks, 1) << "setting the state is not a click";

  // Two cells in one column, rows 0 and 1. The action is set on row 1's cell, yet the expected
  // sender is the matrix.
  Matrix* matrix = Add<Matrix>(MakeRect(10, 70, 300, 40), std::vector<std::string>{"Me", "All"});
  std::vector<int64_t> chosen;
  matrix->cellAtRow(1, 0)->setAction([&](Object* sender) {
    EXPECT_EQ(sender, matrix);
    chosen.push_back(matrix->selectedRow());
  });
  EXPECT_EQ(matrix->selectedRow(), 0);
  // Selecting a cell in code sends no action, so chosen stays empty; only clickCellAtRow below
  // runs row 1's action, once.
  matrix->selectCellAtRow(1, 0);
  EXPECT_EQ(matrix->selectedRow(), 1);
  EXPECT_TRUE(chosen.empty());
  matrix->selectCellAtRow(0, 0);
  matrix->clickCellAtRow(1);
  EXPECT_EQ(chosen, std::vector<int64_t>{1});
  // An out-of-range row or column gives null: the matrix has two rows and one column.
  EXPECT_EQ(matrix->cellAtRow(2, 0), nullptr);
  EXPECT_EQ(matrix->cellAtRow(0, 1), nullptr);

  ProgressIndicator* bar = Add<ProgressIndicator>(MakeRect(10, 120, 200, 20));
  bar->setIndeterminate(false);
  // The test expects values clamped to 0 through 100: 250 reads back as 100, and -1 as 0.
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
      // A pixel counts as red when its red channel is above 200 and its green below 60; blue is
      // not checked.
      red += color.red() > 200 && color.green() < 60 ? 1 : 0;
    }
    if (red > 0) ++rows;
    // full turns false for any row that has red pixels but not across the whole width; rows with
    // no red leave it as it is.
    if (red > 0 && red != picture.width()) full = false;
  }
  return {rows, full};
}

TEST_F(ControlsTest, ImagesScaleDownProportionallyOrShowAtTheirOwnSize) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  // The picture is 40 by 20, all red, twice as wide as it is tall, and is saved as PNG in the
  // temporary folder.
  QImage wide(40, 20, QImage::Format_RGB32);
  wide.fill(Qt::red);
  const std::string path = (dir.GetPath() / "wide.png").string();
  ASSERT_TRUE(wide.save(QString::fromStdString(path)));
  std::shared_ptr<Image> image = Image::imageWithContentsOfFile(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{40, 20}));
  // A missing file yields a null pointer, not an empty image.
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
  // The 80 by 80 frame would leave room to double the image to 80 by 40, so 20 red rows show it
  // stayed at its own 20-point height.
  view->setFrameSize(Size{80, 80});
  EXPECT_EQ(RedRows(view->qtWidget()->grab().toImage()).first, 20);
}

TEST_F(ControlsTest, CheckBoxTitleWithABoldPrefixWraps) {
  // With the background filled, the window colour stands behind the controls in the grabbed
  // picture.
  window_.contentView()->qtWidget()->setAutoFillBackground(true);
  Button* check = Add<Button>(MakeRect(10, 100, 300, 40), ButtonType::kSwitch);
  AttributedString title("Statistics - Help make Kelvo ZQ better by sending usage statistics");
  // Range{0, 10} covers "Statistics", the bold prefix; AddRun keeps it whole because the title is
  // far longer.
  title.addFont(Font::boldSystemFontOfSize(12), Range{0, 10});
  check->setAttributedTitle(title);
  check->setWraps(true);
  window_.makeKeyAndOrderFront(nullptr);
  ProcessEvents();
  // Exactly one run, stored as given, because the font run lay within the text.
  EXPECT_EQ(check->attributedTitle().runs().size(), 1u);
  ASSERT_TRUE(check->attributedTitle().runs()[0].font);
  EXPECT_TRUE(check->attributedTitle().runs()[0].font->bold);
  WritePicture(check->qtWidget(), "check_box_bold_prefix");
  // Two lines of text in the 40-point frame: dark pixels in both halves of the text column.
  const QImage picture = check->qtWidget()->grab().toImage();
  // Counts pixels darker than lightness 100 from x = 30 to the right edge, which leaves the box at
  // the widget's left out of the count; more than 20 in each half means text stands on both lines.
  auto dark_in = [&](int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 30; x < picture.width(); ++x) dark += picture.pixelColor(x, y).lightness() < 100;
    return dark;
  };
  EXPECT_GT(dark_in(0, picture.height() / 2), 20);
  EXPECT_GT(dark_in(picture.height() / 2, picture.height()), 20);
}

// The rectangle of |widget| in |ancestor|'s picture.
QRect RectIn(const QWidget* widget, const QWidget* ancestor) {
  // mapTo gives the widget's top-left corner in the ancestor's coordinates, and the widget's own
  // size completes the rectangle.
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// The indicator (box or circle) of a check box or radio button at the left of |rect|, with some
// of the window around it.
QRect IndicatorArea(const QRect& rect, int line_height) {
  const int side = 18;
  const int top = rect.top() + (std::min(rect.height(), line_height) - side) / 2;
  // Widening 8 to the left and 4 above and below makes the area 26 by 26.
  return QRect(rect.left(), top, side, side).adjusted(-8, -4, 0, 4);
}

// The bounding box of the pixels of |area| that |match|.
QRect Bounds(const QImage& picture, const QRect& area, const std::function<bool(QColor)>& match) {
  QRect bounds;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (match(picture.pixelColor(x, y))) bounds |= QRect(x, y, 1, 1);
  return bounds;
}

TEST_F(ControlsTest, BoxesAndCirclesStandOutTickedOrNotInEitherAppearance) {
  QWidget* content = window_.contentView()->qtWidget();
  content->setAutoFillBackground(true);
  Button* unticked = Add<Button>(MakeRect(10, 200, 200, 18), ButtonType::kSwitch);
  unticked->setTitle("Send crash reports");
  Button* ticked = Add<Button>(MakeRect(10, 170, 200, 18), ButtonType::kSwitch);
  ticked->setTitle("Help make Kelvo ZQ better");
  ticked->setState(kControlStateValueOn);
  // The matrix's cells are found below as its QRadioButton children; the test needs exactly the
  // two titled ones.
  Matrix* radios = Add<Matrix>(MakeRect(10, 90, 300, 60),
                               std::vector<std::string>{"Install for me only", "For all users"});
  window_.makeKeyAndOrderFront(nullptr);
  const QList<QRadioButton*> cells = radios->qtWidget()->findChildren<QRadioButton*>();
  ASSERT_EQ(cells.size(), 2);

  // Runs every check under both appearances, dark first; SCOPED_TRACE adds the appearance name to
  // any failure.
  for (const char* name : {Appearance::kDarkAqua, Appearance::kAqua}) {
    SCOPED_TRACE(name);
    application()->setAppearance(*Appearance::appearanceNamed(name));
    ProcessEvents();
    const QImage picture = content->grab().toImage();
    WritePicture(content, std::string("boxes_and_circles_") + name);
    const QColor window = content->palette().color(QPalette::Window);
    // One text line plus 2, the same height CheckBoxWidget::paintEvent gives the check box's
    // indicator rectangle.
    const int line = unticked->qtWidget()->fontMetrics().height() + 2;
    const struct {
      const char* what;
      QRect area;
    } indicators[] = {
        {"unticked box", IndicatorArea(RectIn(unticked->qtWidget(), content), line)},
        {"ticked box", IndicatorArea(RectIn(ticked->qtWidget(), content), line)},
        {"selected circle", IndicatorArea(RectIn(cells[0], content), cells[0]->height())},
        {"unselected circle", IndicatorArea(RectIn(cells[1], content), cells[1]->height())},
    };
    for (const auto& indicator : indicators) {
      const AreaContrast measured = MeasureContrast(picture, indicator.area);
      // The background found must be exactly the window colour, so the 3:1 ratio on the next line
      // is measured against the window itself.
      EXPECT_EQ(measured.background, window) << indicator.what;
      EXPECT_GE(measured.ratio, 3.0) << indicator.what << ": " << measured.foreground.name().toStdString()
                                     << " on " << measured.background.name().toStdString();
    }
    // The tick lies inside its box: the light mark within the accent-filled square.
    const QColor accent = content->palette().color(QPalette::Highlight);
    // Colours count as near when the differences of their three channels add up to less than 24:
    // differences of 10, 8 and 5 make 23, which passes.
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                 std::abs(a.blue() - b.blue()) < 24;
    };
    // indicators[1] is the ticked box.
    const QRect area = indicators[1].area;
    const QRect box = Bounds(picture, area, [&](QColor c) { return near(c, accent); });
    const QRect tick = Bounds(picture, area, [&](QColor c) { return near(c, Qt::white); });
    ASSERT_FALSE(box.isEmpty());
    ASSERT_FALSE(tick.isEmpty());
    // At least 12 pixels wide, so the accent pixels form a box and not a few stray pixels.
    EXPECT_GE(box.width(), 12);
    // Shrinking the box by one pixel on each side requires the tick to lie strictly inside it,
    // clear of its edge.
    EXPECT_TRUE(box.adjusted(1, 1, -1, -1).contains(tick)) << "the tick stands outside its box";
  }
}

TEST_F(ControlsTest, TheDisclosureIsOneTriangleOpenOrClosed) {
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  QWidget* content = window_.contentView()->qtWidget();
  content->setAutoFillBackground(true);
  Button* disclosure = Add<Button>(MakeRect(12, 68, 20, 20), ButtonType::kDisclosure);
  window_.makeKeyAndOrderFront(nullptr);
  // Without the focus ring, which is drawn around the whole control.
  disclosure->qtWidget()->setFocusPolicy(Qt::NoFocus);
  // Clearing the first responder as well keeps the focus off the triangle.
  window_.makeFirstResponder(nullptr);
  ProcessEvents();
  const QColor window = content->palette().color(QPalette::Window);
  // The pixels that differ from the window, and their bounding box.
  auto drawn = [&](const char* name) {
    ProcessEvents();
    WritePicture(content, name);
    const QRect area = RectIn(disclosure->qtWidget(), content);
    // copy(area) cuts the triangle's square out of the content picture, so the count and the
    // bounds are in the widget's own coordinates.
    const QImage picture = content->grab().toImage().copy(area);
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) count += picture.pixel(x, y) != window.rgb();
    const QRect bounds =
        Bounds(picture, picture.rect(), [&](QColor c) { return c.rgb() != window.rgb(); });
    return std::make_pair(count, bounds);
  };
  const auto [closed, closed_bounds] = drawn("disclosure_closed");
  // performClick checks the triangle, so the second picture shows it turned a quarter, pointing
  // down.
  disclosure->performClick(nullptr);
  const auto [open, open_bounds] = drawn("disclosure_open");
  // The same triangle turned a quarter: about as many pixels, the box's sides swapped, and no
  // panel behind it in either state.
  EXPECT_GT(closed, 20);
  // The tolerance is a quarter of the closed count: 40 closed pixels let the open count lie
  // anywhere from 30 to 50.
  EXPECT_NEAR(open, closed, closed / 4);
  EXPECT_NEAR(open_bounds.width(), closed_bounds.height(), 1);
  EXPECT_NEAR(open_bounds.height(), closed_bounds.width(), 1);
  // Under a third of the 20 by 20 control, which is 133 pixels, so nothing fills the control
  // behind the triangle.
  EXPECT_LT(closed_bounds.width() * closed_bounds.height(), 20 * 20 / 3);
  const AreaContrast contrast =
      MeasureContrast(content->grab().toImage(), RectIn(disclosure->qtWidget(), content));
  EXPECT_GE(contrast.ratio, 3.0);
}

TEST_F(ControlsTest, TextsReadOnTheDarkAppearance) {
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  QWidget* content = window_.contentView()->qtWidget();
  content->setAutoFillBackground(true);
  TextField* label = Add<TextField>(MakeRect(10, 210, 300, 20));
  label->setStringValue("No internet connection");
  TextField* bold = Add<TextField>(MakeRect(10, 185, 300, 24));
  bold->setFont(Font::boldSystemFontOfSize(17));
  bold->setStringValue("Installation failed");
  Button* check = Add<Button>(MakeRect(10, 165, 300, 18), ButtonType::kSwitch);
  check->setTitle("Send crash reports");
  Button* normal = Add<Button>(MakeRect(10, 12, 180, 32), ButtonType::kPush);
  normal->setTitle("Download Full Installer");
  Button* preferred = Add<Button>(MakeRect(250, 12, 115, 32), ButtonType::kPush);
  preferred->setTitle("Install");
  // With Return as its key equivalent this becomes the default button, which the light check below
  // treats apart from the others.
  preferred->setKeyEquivalent("\r");
  // The terms text in the label colour, with a link in the colour of its own.
  TextView* terms = Add<TextView>(MakeRect(10, 60, 380, 40));
  AttributedString text("By installing, you accept the licence.");
  // The first run colours the whole 38-unit text with the label colour; the second, added later
  // over units 30 to 36, covers "licence".
  text.addForegroundColor(label->textColor(), Range{0, text.length()});
  // The components are written as 0 to 255 values divided by 255.
  const Color link = Color::colorWithRGBA(250 / 255.0, 30 / 255.0, 78 / 255.0, 1);
  text.addForegroundColor(link, Range{30, 7});
  terms->setAttributedString(text);
  window_.makeKeyAndOrderFront(nullptr);
  ProcessEvents();
  const QImage picture = content->grab().toImage();
  WritePicture(content, "texts_dark");

  const struct {
    const char* what;
    QWidget* widget;
  } texts[] = {
      {"label", label->qtWidget()},           {"bold label", bold->qtWidget()},
      {"check box title", check->qtWidget()}, {"button title", normal->qtWidget()},
      {"default button title", preferred->qtWidget()}, {"terms text", terms->qtWidget()},
  };
  for (const auto& t : texts) {
    const QRect area = RectIn(t.widget, content);
    // Inside a button the title stands on the button's face, not on the window.
    const AreaContrast measured = MeasureContrast(picture, area.adjusted(6, 6, -6, -6));
    // Text needs at least 4.5 to 1 against whatever stands behind it in the inset area.
    EXPECT_GE(measured.ratio, 4.5) << t.what << ": " << measured.foreground.name().toStdString()
                                   << " on " << measured.background.name().toStdString();
  }
  const AreaContrast behind_terms = MeasureContrast(picture, RectIn(terms->qtWidget(), content));
  // The link colour is checked on its own, against the background measured behind the text view.
  EXPECT_GE(ContrastRatio(ToQColor(link), behind_terms.background), 4.5);

  // The label colour follows the appearance: dark text on the light one.
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kAqua));
  ProcessEvents();
  const QImage light = content->grab().toImage();
  // Runs the same 4.5 to 1 check on the light appearance, using the same inset of 6 on each side.
  for (const auto& t : texts) {
    const AreaContrast measured = MeasureContrast(light, RectIn(t.widget, content).adjusted(6, 6, -6, -6));
    EXPECT_GE(measured.ratio, 4.5) << t.what << " (light)";
    // The default button's title is light on the accent colour in either appearance.
    if (t.widget != preferred->qtWidget()) {
      // A darker foreground than background means dark text on the light appearance, for every
      // text except the default button's title.
      EXPECT_LT(measured.foreground.lightness(), measured.background.lightness()) << t.what;
    }
  }
}

TEST_F(ControlsTest, TheMenuBarTitleReadsWhileItsMenuIsOpen) {
  application()->setAppearance(*Appearance::appearanceNamed(Appearance::kDarkAqua));
  Menu main("Main Menu");
  // One top-level item whose submenu holds a Quit item with an empty action; only the drawing of
  // the bar's title is checked.
  auto item = std::make_unique<MenuItem>("Kelvo Installer");
  auto submenu = std::make_unique<Menu>("Kelvo Installer");
  submenu->addItem(std::make_unique<MenuItem>("Quit Kelvo Installer"))->setAction([](Object*) {});
  MenuItem* top = item.get();
  item->setSubmenu(std::move(submenu));
  main.addItem(std::move(item));
  window_.setShowsMenu(&main);
  window_.makeKeyAndOrderFront(nullptr);
  ProcessEvents();
  auto* bar = window_.qtWidget()->findChild<QMenuBar*>();
  ASSERT_TRUE(bar);
  // Making the item active on the bar opens its submenu, as the next assertion requires, so the
  // title is measured while its menu is open.
  bar->setActiveAction(top->qtAction());
  ProcessEvents();
  ASSERT_TRUE(top->submenu()->qtMenu()->isVisible());
  WritePicture(bar, "menu_bar_open");
  const AreaContrast measured =
      MeasureContrast(bar->grab().toImage(), bar->actionGeometry(top->qtAction()).adjusted(2, 2, -2, -2));
  EXPECT_GE(measured.ratio, 4.5) << measured.foreground.name().toStdString() << " on "
                                 << measured.background.name().toStdString();
  // Closes the submenu the test opened.
  top->submenu()->qtMenu()->close();
}

}  // namespace
}  // namespace appkit
