// The accessibility node of a widget of the layer that only holds others (a view, a window, a
// popover, a radio matrix): a window or a plain grouping that lists only the children that are
// shown, so that a screen reader reads what a person sees and nothing of the hidden pages.
// Internal to the window layer.
#ifndef PLATFORM_APPKIT_ACCESSIBLE_CONTAINER_H_
#define PLATFORM_APPKIT_ACCESSIBLE_CONTAINER_H_

class QWidget;

namespace appkit {

// Gives |widget| that node: a window's role when it is a top-level widget.
void MakeAccessibleContainer(QWidget* widget);

}  // namespace appkit

#endif  // PLATFORM_APPKIT_ACCESSIBLE_CONTAINER_H_
