// Radio matrices as toolkit radio buttons, one row each.
#include "platform/appkit/matrix.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "platform/appkit/accessible_container.h"
#include "platform/appkit/qt_conversions.h"

namespace appkit {

// Goes through setTitle, so the stored title and the button's text are set in one place.
ButtonCell::ButtonCell(Matrix* matrix, QRadioButton* button, const std::string& title)
    : matrix_(matrix), button_(button) {
  setTitle(title);
}

void ButtonCell::setTitle(const std::string& title) {
  title_ = title;
  // title_ keeps the text as given; only the button shows the escaped form.
  button_->setText(EscapedMnemonic(title));
}

Matrix::Matrix(const Rect& frame, const std::vector<std::string>& titles)
    : Control(frame, new QWidget()) {
  MakeAccessibleContainer(qtWidget());
  // Rows share the height evenly, whatever the frame becomes.
  auto* layout = new QVBoxLayout(qtWidget());
  // No margins or spacing, so the rows fill the frame, and fittingSize can simply add up the row
  // heights.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* group = new QButtonGroup(qtWidget());
  // Exclusive: checking one button unchecks the rest, so at most one row is selected, and
  // selectedRow returns the first checked row it finds.
  group->setExclusive(true);
  for (const std::string& title : titles) {
    auto* button = new QRadioButton(qtWidget());
    // The id is the row index, read before push_back: the first title gets 0.
    group->addButton(button, static_cast<int>(cells_.size()));
    layout->addWidget(button);
    cells_.push_back(std::unique_ptr<ButtonCell>(new ButtonCell(this, button, title)));
    // After push_back the size is the new count, so the third title's row is 2. The row is
    // captured by value and looked up in cells_ when the click comes.
    const int64_t row = numberOfRows() - 1;
    QObject::connect(button, &QRadioButton::clicked, qtWidget(), [this, row] {
      ButtonCell* cell = cells_[row].get();
      // The sender is the matrix, not the cell. A cell without an action only changes the
      // selection.
      if (cell->action_) cell->action_(this);
    });
  }
  // With no titles nothing is checked, and selectedRow returns -1.
  if (!cells_.empty()) cells_.front()->button_->setChecked(true);
}

Matrix::~Matrix() = default;

ButtonCell* Matrix::cellAtRow(int64_t row, int64_t column) const {
  // Only column 0 exists. Any other column, or a row out of range, gives null, which the callers
  // below treat as nothing to do.
  if (column != 0 || row < 0 || row >= numberOfRows()) return nullptr;
  return cells_[row].get();
}

void Matrix::selectCellAtRow(int64_t row, int64_t column) {
  // setChecked does not emit clicked, so selecting a row in code sends no action.
  if (ButtonCell* cell = cellAtRow(row, column)) cell->button_->setChecked(true);
}

int64_t Matrix::selectedRow() const {
  for (int64_t row = 0; row < numberOfRows(); ++row) {
    if (cells_[row]->button_->isChecked()) return row;
  }
  return -1;
}

void Matrix::clickCellAtRow(int64_t row) {
  // click() checks the button and emits clicked, so the row's action runs as it would for a user's
  // click.
  if (ButtonCell* cell = cellAtRow(row, 0)) cell->button_->click();
}

Size Matrix::fittingSize() const {
  int width = 0;
  int height = 0;
  for (const std::unique_ptr<ButtonCell>& cell : cells_) {
    const QSize hint = cell->button_->sizeHint();
    // The widest row sets the width and the heights add up: rows with hints of 80×20 and 60×22
    // give 80×42.
    width = std::max(width, hint.width());
    height += hint.height();
  }
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

}  // namespace appkit
