// Accessibility nodes of the layer's containers, which leave hidden children out.
#include "platform/appkit/accessible_container.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <vector>

namespace appkit {
namespace {

constexpr char kContainerProperty[] = "appkit_accessible_container";

class ContainerAccessible : public QAccessibleWidget {
 public:
  explicit ContainerAccessible(QWidget* widget)
      : QAccessibleWidget(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client) {}

  static QAccessibleInterface* Factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && widget->property(kContainerProperty).toBool() ? new ContainerAccessible(widget)
                                                                   : nullptr;
  }

  int childCount() const override { return static_cast<int>(Shown().size()); }

  QAccessibleInterface* child(int index) const override {
    const std::vector<QAccessibleInterface*> shown = Shown();
    return index >= 0 && index < static_cast<int>(shown.size()) ? shown[index] : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    const std::vector<QAccessibleInterface*> shown = Shown();
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == child) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  // The toolkit's children of the widget that are neither hidden nor marked invisible (a
  // spinner at rest).
  std::vector<QAccessibleInterface*> Shown() const {
    std::vector<QAccessibleInterface*> shown;
    for (int i = 0; i < QAccessibleWidget::childCount(); ++i) {
      QAccessibleInterface* child = QAccessibleWidget::child(i);
      if (!child) continue;
      const auto* widget = qobject_cast<const QWidget*>(child->object());
      if ((widget && widget->isHidden()) || child->state().invisible) continue;
      shown.push_back(child);
    }
    return shown;
  }
};

}  // namespace

void MakeAccessibleContainer(QWidget* widget) {
  // Again for each application: the toolkit forgets its factories when one ends.
  QAccessible::installFactory(&ContainerAccessible::Factory);
  widget->setProperty(kContainerProperty, true);
}

}  // namespace appkit
