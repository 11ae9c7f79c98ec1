// Job lookup by label: the process of the per-user service of that label, found as the systemd
// user unit "<label>.service" of the same name.
#ifndef PLATFORM_BASE_LAUNCHD_H_
#define PLATFORM_BASE_LAUNCHD_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace base {

// The process identifier of the job |label|: greater than 0 for a running job, 0 when the job
// has no process, -1 when there is no service manager, on an error or for a label that is not
// a plain unit name.
pid_t PIDForJob(const std::string& label);

// The MainPID of "systemctl show -p MainPID" output; -1 when |output| holds none.
pid_t ParseMainPID(std::string_view output);

// Replaces the lookup of PIDForJob while it lives (tests have no user service manager).
class ScopedJobLookupForTesting {
 public:
  using Lookup = std::function<pid_t(const std::string& label)>;
  explicit ScopedJobLookupForTesting(Lookup lookup);
  ScopedJobLookupForTesting(const ScopedJobLookupForTesting&) = delete;
  ScopedJobLookupForTesting& operator=(const ScopedJobLookupForTesting&) = delete;
  ~ScopedJobLookupForTesting();

 private:
  Lookup previous_;
};

}  // namespace base

#endif  // PLATFORM_BASE_LAUNCHD_H_
