// Matrix: a column of radio cells of which one is selected; choosing a cell selects it and sends
// that cell's action with the matrix as the sender.
#ifndef PLATFORM_APPKIT_MATRIX_H_
#define PLATFORM_APPKIT_MATRIX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/control.h"
#include "platform/appkit/object.h"

class QRadioButton;

namespace appkit {

class Matrix;

// One radio cell of a matrix.
class ButtonCell : public Object {
 public:
  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  void setAction(Action action) { action_ = std::move(action); }

 private:
  friend class Matrix;
  ButtonCell(Matrix* matrix, QRadioButton* button, const std::string& title);

  Matrix* matrix_;
  QRadioButton* button_;
  std::string title_;
  Action action_;
};

class Matrix : public Control {
 public:
  // A matrix of one column with a radio cell for each of |titles|, the first selected.
  Matrix(const Rect& frame, const std::vector<std::string>& titles);
  ~Matrix() override;

  int64_t numberOfRows() const { return static_cast<int64_t>(cells_.size()); }
  const std::vector<std::unique_ptr<ButtonCell>>& cells() const { return cells_; }
  // The cell at |row| of column 0, or null.
  ButtonCell* cellAtRow(int64_t row, int64_t column) const;
  void selectCellAtRow(int64_t row, int64_t column);
  int64_t selectedRow() const;
  int64_t integerValue() const override { return selectedRow(); }

  // Chooses the cell at |row| as a click does.
  void clickCellAtRow(int64_t row);

 protected:
  Size fittingSize() const override;

 private:
  std::vector<std::unique_ptr<ButtonCell>> cells_;
};

}  // namespace appkit

#endif  // PLATFORM_APPKIT_MATRIX_H_
