/*
 * Tests the document popover on a real window, with a temporary installer bundle set as the main
 * bundle and documents written into its Resources folder. The fixture maps points of the window
 * content to screen positions for the mouse and shows a panel's popover. It then reaches through
 * the content controller to the single scroll view, its text view and the underlying QTextEdit.
 * From these the tests check the text read, the refusals logged, the popover's size and place, the
 * read-only text, wrapping and scrolling, detaching and the panel's lifetime. One test saves a
 * picture of the real licence over the window.
 */
#include "desktop/mac/net_installer/SingleItemPreviewPanel.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "desktop/mac/net_installer/ContentViewController.h"
#include "platform/appkit/appkit_test_support.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/base/file_util.h"
#include "platform/base/scoped_temp_dir.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/main_bundle.h"

namespace {

using appkit::MakeRect;

// The window the documents are shown over, placed in the primary screen's lower part so that a
// popover as large as its content fits above a point near its bottom.
class SingleItemPreviewPanelTest : public appkit::AppKitTest {
 protected:
  // The window sits at 80,40 at 360 by 220, and is brought to the front before any popover is
  // anchored to it.
  SingleItemPreviewPanelTest()
      : window_(MakeRect(80, 40, 360, 220), appkit::kWindowStyleMaskTitled) {
    window_.makeKeyAndOrderFront(nullptr);
    ProcessEvents();
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    resources_ = dir_.GetPath() / "Installer.app/Contents/Resources";
    EXPECT_TRUE(base::CreateDirectories(resources_));
    // Documents in the temporary bundle's resources count as inside the bundle; the destructor
    // sets the path back.
    EXPECT_TRUE(
        foundation::SetMainBundlePathForTesting((dir_.GetPath() / "Installer.app").string()));
  }
  ~SingleItemPreviewPanelTest() override { (void)foundation::SetMainBundlePathForTesting(""); }

  // Puts the mouse at |point| of the window's content (toolkit coordinates: from its top left).
  void MoveMouseInContent(QPoint point) {
    // Maps the content widget's point to a global one, since QCursor positions are global.
    QCursor::setPos(window_.contentView()->qtWidget()->mapToGlobal(point));
  }

  std::shared_ptr<appkit::Popover> Show(SingleItemPreviewPanel* panel) {
    // Locking the weak pointer from show() gives the test its own reference, which keeps the
    // popover while it is checked; the events are processed so the popover is actually on screen.
    std::shared_ptr<appkit::Popover> popover = panel->show().lock();
    EXPECT_TRUE(popover);
    ProcessEvents();
    return popover;
  }

  // A panel of a new document |name| with |text|, shown with the mouse over the content.
  std::shared_ptr<appkit::Popover> ShowDocument(const std::string& name, const std::string& text) {
    // Kept in panel_, so the panel outlives this call, since the popover only holds it weakly.
    panel_ = SingleItemPreviewPanel::initWithURL(WriteDocument(name, text));
    MoveMouseInContent(QPoint(180, 200));
    return Show(panel_.get());
  }

  // Drags |popover| by its frame.
  static void DragFrame(appkit::Popover* popover) {
    QWidget* frame = popover->qtWidget();
    auto mouse = [frame](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      // A press and a release carry the left button as their cause. A move carries no cause button
      // but keeps the left button in the held state.
      QMouseEvent event(type, QPointF(at), frame->mapToGlobal(QPointF(at)),
                        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(frame, &event);
    };
    // Press near the frame's top left corner, move by 38 and 28 pixels, release: a drag of the
    // popover itself, not of its text.
    mouse(QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    mouse(QEvent::MouseMove, QPoint(40, 30), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(40, 30), Qt::NoButton);
  }

  static appkit::ScrollView* ScrollViewOf(appkit::Popover* popover) {
    auto* controller = dynamic_cast<ContentViewController*>(popover->contentViewController());
    EXPECT_TRUE(controller);
    // The controller's view must hold exactly one subview, the scroll view.
    EXPECT_EQ(controller->view()->subviews().size(), 1u);
    auto* scroll = dynamic_cast<appkit::ScrollView*>(controller->view()->subviews()[0].get());
    EXPECT_TRUE(scroll);
    return scroll;
  }

  static appkit::TextView* TextViewOf(appkit::Popover* popover) {
    auto* text_view = dynamic_cast<appkit::TextView*>(ScrollViewOf(popover)->documentView());
    EXPECT_TRUE(text_view);
    return text_view;
  }

  static QTextEdit* EditorOf(appkit::Popover* popover) {
    auto* editor = qobject_cast<QTextEdit*>(TextViewOf(popover)->qtWidget());
    EXPECT_TRUE(editor);
    return editor;
  }

  // A document in the resources of the installer bundle of the test.
  std::filesystem::path WriteDocument(const std::string& name, const std::string& bytes) {
    // Written directly into Resources, so the path lies inside the test's bundle.
    const std::filesystem::path path = resources_ / name;
    EXPECT_TRUE(base::WriteFile(path, bytes));
    return path;
  }

  appkit::Window window_;
  base::ScopedTempDir dir_;
  std::filesystem::path resources_;
  std::shared_ptr<SingleItemPreviewPanel> panel_;
};

TEST_F(SingleItemPreviewPanelTest, ReadsTheDocumentAsStrictUTF8OrNothing) {
  const std::string valid = "Terms of service\n\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x84\n";
  const struct {
    const char* name;
    std::filesystem::path path;
    std::string expected;
  } cases[] = {
      {"valid UTF-8", WriteDocument("valid.txt", valid), valid},
      {"empty file", WriteDocument("empty.txt", ""), ""},
      {"stray continuation byte", WriteDocument("latin1.txt", "caf\xE9 au lait"), ""},
      {"overlong slash", WriteDocument("overlong.txt", "a\xC0\xAF" "b"), ""},
      {"UTF-16 surrogate", WriteDocument("surrogate.txt", "a\xED\xA0\x80" "b"), ""},
      {"cut in the middle of a character", WriteDocument("cut.txt", "ok \xE2\x80"), ""},
      {"missing file", resources_ / "tos.txt", ""},
      {"a folder", resources_, ""},
      {"no path (no such resource)", std::filesystem::path(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<SingleItemPreviewPanel> panel = SingleItemPreviewPanel::initWithURL(c.path);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->text(), c.expected);
    // What cannot be read still opens, with an empty text.
    MoveMouseInContent(QPoint(180, 200));
    std::shared_ptr<appkit::Popover> popover = Show(panel.get());
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_EQ(EditorOf(popover.get())->toPlainText().toStdString(), c.expected);
    // Each popover is closed and its events processed before the next case, so only one is shown
    // at a time.
    popover->close();
    ProcessEvents();
  }
}

// Whoever can write into the installer bundle must neither have the popover show a file
// elsewhere (a run as root would read a root-only file) nor make it hold a huge one: a document
// that lies outside the bundle once links are resolved, or holds over 1 MiB, is refused with an
// ERROR and shows an empty text, and nothing past the bound is read.
TEST_F(SingleItemPreviewPanelTest, DocumentOutsideTheBundleOrOverOneMebibyteShowsNothing) {
  namespace fs = std::filesystem;
  // This folder lies beyond the temporary bundle, so links into it leave the bundle once resolved.
  base::ScopedTempDir outside;
  ASSERT_TRUE(outside.CreateUniqueTempDir());
  const fs::path secret = outside.GetPath() / "secret.txt";
  ASSERT_TRUE(base::WriteFile(secret, "root's secret\n"));
  // Only the owner may read the linked file.
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // A link to a file and a link to a folder, both pointing out of the bundle.
  ASSERT_EQ(symlink(secret.c_str(), (resources_ / "eula_desktop.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.GetPath().c_str(), (resources_ / "elsewhere").c_str()), 0);
  const fs::path huge = resources_ / "tos.txt";
  ASSERT_TRUE(base::WriteFile(huge, "Terms.\n"));
  // Growing the file to 1 GiB with truncate makes it sparse, so the test neither writes nor stores
  // a gigabyte.
  ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 30), 0);
  // Exactly 1 MiB is accepted and one byte more is refused; a relative link to the accepted file
  // stays inside the bundle.
  const std::string fits(size_t{1} << 20, 'a');
  WriteDocument("policy.txt", fits);
  ASSERT_EQ(symlink("policy.txt", (resources_ / "linked_policy.txt").c_str()), 0);
  WriteDocument("over.txt", fits + "a");

  const char* const kOutside = "Not reading a file that lies outside the bundle: ";
  // Each refusal is logged as its prefix, then the path as given, then a newline.
  const char* const kTooLarge = "Not reading a file larger than 1048576 bytes: ";
  const struct {
    const char* name;
    fs::path path;
    std::string expected;
    const char* refusal;
  } cases[] = {
      {"a link to a root-only file outside", resources_ / "eula_desktop.txt", "", kOutside},
      {"through a folder link out", resources_ / "elsewhere/secret.txt", "", kOutside},
      {"a sparse gigabyte", huge, "", kTooLarge},
      {"one byte over", resources_ / "over.txt", "", kTooLarge},
      {"exactly a mebibyte", resources_ / "policy.txt", fits, nullptr},
      {"a link inside the bundle", resources_ / "linked_policy.txt", fits, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rusage before;
    // The maximum resident size is taken around the read. Growth under 64 * 1024 (in the unit the
    // test labels KiB) shows the gigabyte file was not read into memory.
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    testing::internal::CaptureStderr();
    std::shared_ptr<SingleItemPreviewPanel> panel = SingleItemPreviewPanel::initWithURL(c.path);
    const std::string logged = testing::internal::GetCapturedStderr();
    rusage after;
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
    ASSERT_TRUE(panel);
    // Sizes first: a failure must not print a gigabyte.
    ASSERT_EQ(panel->text().size(), c.expected.size());
    EXPECT_TRUE(panel->text() == c.expected);
    // A refused document still opens, with empty text.
    if (c.refusal) {
      EXPECT_NE(logged.find(":ERROR:"), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.refusal + c.path.string() + "\n"), std::string::npos) << logged;
      MoveMouseInContent(QPoint(180, 200));
      std::shared_ptr<appkit::Popover> popover = Show(panel.get());
      ASSERT_TRUE(popover && popover->isShown());
      EXPECT_EQ(EditorOf(popover.get())->toPlainText().toStdString(), "");
      popover->close();
      ProcessEvents();
    } else {
      // An accepted document logs nothing, even at exactly 1 MiB or through a link.
      EXPECT_EQ(logged, "");
    }
  }
}

TEST_F(SingleItemPreviewPanelTest, IsAsLargeAsTheWindowContentWhenShownAndSitsAboveTheMouse) {
  std::shared_ptr<SingleItemPreviewPanel> panel =
      SingleItemPreviewPanel::initWithURL(WriteDocument("tos.txt", "Short terms.\n"));
  // Two content sizes, so the popover must follow the window's content size at each show, not the
  // size when the panel was made.
  for (const appkit::Size content : {appkit::Size{360, 220}, appkit::Size{300, 160}}) {
    SCOPED_TRACE(testing::Message() << "content " << content);
    window_.setFrame(appkit::Rect{window_.frame().origin, content}, true);
    ProcessEvents();
    ASSERT_EQ(window_.contentView()->bounds().size, content);
    // The mouse is 15 pixels above the content's bottom, with room above it for a popover of the
    // content's height.
    const QPoint mouse_in_content(120, static_cast<int>(content.height) - 15);
    MoveMouseInContent(mouse_in_content);
    // The global position, against which the popover's geometry is compared.
    const QPoint mouse = QCursor::pos();

    std::shared_ptr<appkit::Popover> popover = Show(panel.get());
    ASSERT_TRUE(popover && popover->isShown());
    EXPECT_EQ(popover->behavior(), appkit::PopoverBehavior::kTransient);
    // The transient behaviour shows as a Qt popup window.
    EXPECT_EQ(popover->qtWidget()->windowType(), Qt::Popup);
    EXPECT_EQ(popover->contentViewController()->preferredContentSize(), content);
    EXPECT_EQ(popover->contentViewController()->view()->frame().size, content);

    // Above the mouse, centred on it: the mouse went from the screen through the window into
    // the content view, or the popover would be off by the window's place.
    const QRect shown = popover->qtWidget()->geometry();
    // QRect's bottom() is the last pixel row, so bottom() + 1 is the lower edge; each check allows
    // one pixel of slack.
    EXPECT_NEAR(shown.bottom() + 1, mouse.y(), 1) << "shown at " << shown.y();
    EXPECT_NEAR(shown.center().x(), mouse.x(), 1) << "shown at " << shown.x();

    popover->close();
    ProcessEvents();
  }
}

TEST_F(SingleItemPreviewPanelTest, TextInsideTheInsetsIsReadOnly) {
  const std::string text = "Privacy statement.\nWe keep nothing.\n";
  std::shared_ptr<appkit::Popover> popover = ShowDocument("policy.txt", text);
  ASSERT_TRUE(popover);
  appkit::ScrollView* scroll = ScrollViewOf(popover.get());
  // The scroll view fills the content from its origin.
  EXPECT_EQ(scroll->frame(), appkit::Rect({}, window_.contentView()->bounds().size));
  const appkit::EdgeInsets insets = scroll->contentInsets();
  EXPECT_EQ((std::array{insets.top, insets.left, insets.bottom, insets.right}),
            (std::array{10.0, 5.0, 5.0, 5.0}));
  // From the insets: 360 minus 5 and 5 gives 350 wide, and 220 minus 10 and 5 gives 205 high,
  // placed at 5,5.
  EXPECT_EQ(TextViewOf(popover.get())->frame(), MakeRect(5, 5, 350, 205));

  appkit::TextView* text_view = TextViewOf(popover.get());
  EXPECT_FALSE(text_view->isEditable());
  QTextEdit* editor = EditorOf(popover.get());
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  // Printable text, Return, Backspace and Delete, typed at the end of the text; in an editable
  // view, Backspace alone would change it.
  for (const auto& [key, typed] : {std::pair{Qt::Key_X, "x"}, {Qt::Key_Return, "\r"},
                                   {Qt::Key_Backspace, ""}, {Qt::Key_Delete, ""}}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QApplication::sendEvent(editor, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
    QApplication::sendEvent(editor, &release);
  }
  ProcessEvents();
  EXPECT_EQ(editor->toPlainText().toStdString(), text);
}

TEST_F(SingleItemPreviewPanelTest, LongDocumentWrapsAtTheWidthAndScrollsVertically) {
  std::string text;
  // Sixty paragraphs of about 410 characters each, far wider than the 360-wide content.
  for (int i = 1; i <= 60; ++i) {
    text += "Section " + std::to_string(i) + ".";
    for (int word = 0; word < 40; ++word) text += " agreement";
    text += "\n";
  }
  std::shared_ptr<appkit::Popover> popover = ShowDocument("eula_desktop.txt", text);
  ASSERT_TRUE(popover);
  appkit::ScrollView* scroll = ScrollViewOf(popover.get());
  EXPECT_TRUE(scroll->hasVerticalScroller());
  EXPECT_FALSE(scroll->hasHorizontalScroller());

  QTextEdit* editor = EditorOf(popover.get());
  EXPECT_EQ(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // No horizontal scroll range: every line fits the viewport's width.
  EXPECT_EQ(editor->horizontalScrollBar()->maximum(), 0) << "a line is wider than the view";
  EXPECT_LE(editor->document()->size().width(), editor->viewport()->width());
  // Each paragraph is several times the view's width, so it takes several lines.
  EXPECT_GT(editor->document()->firstBlock().layout()->lineCount(), 2);
  EXPECT_NE(editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The scroll range exceeds one viewport height, so the text runs well past one screenful.
  EXPECT_GT(editor->verticalScrollBar()->maximum(), editor->viewport()->height())
      << "the document does not scroll";
  EXPECT_EQ(editor->verticalScrollBar()->value(), 0) << "the document opens past its beginning";
}

TEST_F(SingleItemPreviewPanelTest, DragsOffIntoAWindowAndDoesNotKeepItsPanel) {
  std::shared_ptr<appkit::Popover> popover = ShowDocument("tos.txt", "Terms.\n");
  ASSERT_TRUE(popover);
  EXPECT_TRUE(panel_->popoverShouldDetach(popover.get()));
  // The drag turns the popover into a window of its own, which stays shown.
  DragFrame(popover.get());
  ProcessEvents();
  EXPECT_TRUE(popover->isDetached());
  EXPECT_TRUE(popover->isShown());
  popover->close();
  ProcessEvents();

  // The next link click replaces the panel while its popover may still be shown.
  std::shared_ptr<appkit::Popover> second = Show(panel_.get());
  // This weak reference, taken before the replacement, tells whether the panel survives it.
  std::weak_ptr<SingleItemPreviewPanel> watched = panel_;
  panel_ = SingleItemPreviewPanel::initWithURL(WriteDocument("policy.txt", "Policy.\n"));
  // Replacing panel_ drops the last strong reference, since the popover keeps only a weak one.
  EXPECT_TRUE(watched.expired()) << "the popover keeps the panel it was shown by";
  ASSERT_TRUE(second->isShown());
  DragFrame(second.get());
  ProcessEvents();
  // With the delegate gone, the same drag no longer detaches the popover.
  EXPECT_FALSE(second->isDetached()) << "no panel left to allow it";
}

// A picture of the installer's licence agreement over a window of the installer's size, for
// people to look at.
TEST_F(SingleItemPreviewPanelTest, PictureOfTheLicenceOverTheWindow) {
  // Uses the real installer bundle and its licence; the fixture's destructor sets the bundle path
  // back.
  ASSERT_TRUE(foundation::SetMainBundlePathForTesting(KELVO_INSTALLER_BUNDLE_PATH));
  std::shared_ptr<const foundation::Bundle> bundle = foundation::MainBundle();
  const std::string path = bundle->pathForResource("eula_desktop", "txt");
  ASSERT_FALSE(path.empty());
  std::shared_ptr<SingleItemPreviewPanel> panel = SingleItemPreviewPanel::initWithURL(path);
  ASSERT_FALSE(panel->text().empty());

  // A 600 by 400 window, with the mouse at 300,385 of the content: centred and near its bottom.
  window_.setFrame(MakeRect(100, 40, 600, 400), true);
  ProcessEvents();
  MoveMouseInContent(QPoint(300, 385));
  std::shared_ptr<appkit::Popover> popover = Show(panel.get());
  ASSERT_TRUE(popover);

  // The screen as the user sees it: the window with the popover on top.
  const QRect area = window_.qtWidget()->frameGeometry().united(popover->qtWidget()->geometry());
  // The picture spans the window's frame and the popover; what neither covers stays dark grey.
  QPixmap picture(area.size());
  picture.fill(Qt::darkGray);
  QPainter painter(&picture);
  // The window's grab holds its contents without the frame, so it is drawn at its inner geometry
  // and the title bar strip stays grey; the popover is drawn last, on top.
  painter.drawPixmap(window_.qtWidget()->geometry().topLeft() - area.topLeft(),
                     window_.qtWidget()->grab());
  painter.drawPixmap(popover->qtWidget()->geometry().topLeft() - area.topLeft(),
                     popover->qtWidget()->grab());
  painter.end();
  // Saved under the test artifacts folder, which is created first if it is missing.
  const std::filesystem::path file =
      std::filesystem::path(APPKIT_TEST_ARTIFACTS_DIR) / "popover_over_window.png";
  std::filesystem::create_directories(file.parent_path());
  EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
}

}  // namespace
