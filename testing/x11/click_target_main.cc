// The window of the X rig's own tests, in solid colours so that a screenshot can be checked by
// its pixels: a 320x200 window at (200, 150) of the screen, titled by the first argument; a
// button at (20, 20) of 120x40 that prints "clicked"; a line edit at (20, 100) of 280x30 that
// prints "typed:" and its text on Return; and "closing" when the window is asked to close. Each
// line is flushed at once.
#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class TargetWindow : public QWidget {
 protected:
  void closeEvent(QCloseEvent* event) override {
    Say("closing");
    event->accept();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TargetWindow window;
  window.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("X rig target"));
  window.setFixedSize(320, 200);
  window.move(200, 150);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(40, 90, 160));
  window.setPalette(palette);

  QPushButton button(QStringLiteral("Press"), &window);
  button.setGeometry(20, 20, 120, 40);
  button.setStyleSheet(QStringLiteral("background: rgb(250, 200, 0); border: none;"));
  QObject::connect(&button, &QPushButton::clicked, [] { Say(QStringLiteral("clicked")); });

  QLineEdit edit(&window);
  edit.setGeometry(20, 100, 280, 30);
  QObject::connect(&edit, &QLineEdit::returnPressed,
                   [&edit] { Say(QStringLiteral("typed:") + edit.text()); });

  window.show();
  return application.exec();
}
