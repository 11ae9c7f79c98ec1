// The window layer's test fixture.
#include "platform/appkit/appkit_test_support.h"

#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

namespace appkit {

// The shared application is made here, after loop_ is filled in, because the application ties its
// loop pump to the thread's current loop; exit_manager_ is declared before loop_, so it is built
// first too.
AppKitTest::AppKitTest() : loop_(std::make_unique<base::MainLoop>()) {
  Application::sharedApplication();
}

AppKitTest::~AppKitTest() {
  // Window-system events still queued (a cursor move, say) must not reach the next test's
  // application.
  ProcessEvents();
  // The application goes before loop_, whose pump refers to the loop. Later, the exit manager's
  // callback finds no application and does nothing.
  Application::destroySharedApplication();
  loop_.reset();
}

void AppKitTest::ProcessEvents() {
  if (!QCoreApplication::instance()) return;
  // Handling one batch of events can queue more, so several passes are made. With no application
  // object there is nothing to process.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::filesystem::path WritePicture(QWidget* widget, const std::string& name) {
  const std::filesystem::path folder = APPKIT_TEST_ARTIFACTS_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / (name + ".png");
  // A failed save fails the test and reports the path, but the path is returned either way.
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()), "PNG")) << path;
  return path;
}

namespace {

double RelativeLuminance(const QColor& color) {
  auto linear = [](double channel) {
    // Undoes the sRGB curve on a channel in 0..1. For example, 0.5 becomes (0.555 / 1.055)^2.4 ≈
    // 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  // The weights sum to 1, so white gives 1 and black gives 0.
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
         0.0722 * linear(color.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // The 0.05 keeps the divisor above zero. White against black gives 1.05 / 0.05 = 21, equal
  // colours give 1, and the order of the arguments does not matter.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// Each child is pushed before its own descendants, so the list is depth first with parents ahead.
// A null child is skipped along with whatever lies under it.
void Collect(QAccessibleInterface* root, std::vector<AccessibleNode>* nodes) {
  for (int i = 0; i < root->childCount(); ++i) {
    QAccessibleInterface* child = root->child(i);
    if (!child) continue;
    AccessibleNode node;
    node.role = child->role();
    node.name = child->text(QAccessible::Name).toStdString();
    if (QAccessibleTextInterface* text = child->textInterface())
      node.text = text->text(0, text->characterCount()).toStdString();
    node.busy = child->state().busy;
    if (QAccessibleValueInterface* value = child->valueInterface()) {
      node.has_value = true;
      node.value = value->currentValue().toDouble();
      node.maximum = value->maximumValue().toDouble();
    }
    nodes->push_back(node);
    Collect(child, nodes);
  }
}

}  // namespace

std::vector<AccessibleNode> AccessibleTree(QAccessibleInterface* root) {
  std::vector<AccessibleNode> nodes;
  // A null root fails the test but yields an empty list instead of a crash.
  EXPECT_TRUE(root);
  if (root) Collect(root, &nodes);
  return nodes;
}

std::vector<AccessibleNode> AccessibleTree(QObject* root) {
  return AccessibleTree(QAccessible::queryAccessibleInterface(root));
}

const AccessibleNode* FindAccessible(const std::vector<AccessibleNode>& nodes,
                                     QAccessible::Role role, const std::string& name) {
  for (const AccessibleNode& node : nodes) {
    // The first match in depth-first order wins.
    if (node.role == role && node.name == name) return &node;
  }
  return nullptr;
}

AreaContrast MeasureContrast(const QImage& picture, const QRect& area) {
  // The area is clipped to the picture. An area wholly outside it counts no pixels and returns the
  // defaults: invalid colours and a ratio of 1.
  const QRect inside = area.intersected(picture.rect());
  std::map<QRgb, int> counts;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) ++counts[picture.pixel(x, y) | 0xff000000u];
  AreaContrast result;
  if (counts.empty()) return result;
  // On a tie, the first largest wins, which is the lowest colour value, since the map keeps its
  // keys in order.
  const auto commonest = std::max_element(
      counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  result.background = QColor::fromRgb(commonest->first);
  result.foreground = result.background;
  for (const auto& [rgb, count] : counts) {
    const double ratio = ContrastRatio(QColor::fromRgb(rgb), result.background);
    // The background against itself gives 1, so an area of a single colour keeps the background as
    // its foreground.
    if (ratio > result.ratio) {
      result.ratio = ratio;
      result.foreground = QColor::fromRgb(rgb);
    }
  }
  return result;
}

}  // namespace appkit
