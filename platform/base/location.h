// Where a task was posted from: carried by every posted task for logs and crash reports.
#ifndef PLATFORM_BASE_LOCATION_H_
#define PLATFORM_BASE_LOCATION_H_

namespace base {

class Location {
 public:
  constexpr Location() = default;
  constexpr Location(const char* function_name, const char* file_name, int line_number)
      : function_name_(function_name), file_name_(file_name), line_number_(line_number) {}

  // The location of the caller, as FROM_HERE writes it.
  static constexpr Location Current(const char* function_name = __builtin_FUNCTION(),
                                    const char* file_name = __builtin_FILE(),
                                    int line_number = __builtin_LINE()) {
    return Location(function_name, file_name, line_number);
  }

  constexpr const char* function_name() const { return function_name_; }
  constexpr const char* file_name() const { return file_name_; }
  constexpr int line_number() const { return line_number_; }

 private:
  const char* function_name_ = "";
  const char* file_name_ = "";
  int line_number_ = 0;
};

}  // namespace base

#define FROM_HERE ::base::Location::Current()

#endif  // PLATFORM_BASE_LOCATION_H_
