// The toolkit's top-level widget of a Window: it reports moves, sizes and close requests back to
// the Window. Internal to the window layer.
#ifndef PLATFORM_APPKIT_WINDOW_WIDGET_H_
#define PLATFORM_APPKIT_WINDOW_WIDGET_H_

#include <QWidget>

namespace appkit {

class Window;

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(Window* window);

  // The Window a top-level widget belongs to, or null.
  static Window* WindowOf(const QWidget* widget);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Window* window_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_WINDOW_WIDGET_H_
