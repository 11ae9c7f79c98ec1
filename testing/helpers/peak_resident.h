// Readers of the process's memory counters, for tests that bound what a hostile reply may cost:
// the peak resident size is started again from what the process holds, then read back.
#ifndef TESTING_HELPERS_PEAK_RESIDENT_H_
#define TESTING_HELPERS_PEAK_RESIDENT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

// Whether the peak resident size shows what the code under test holds. ASan's allocator keeps
// freed blocks in quarantine, so every short-lived buffer of the rig's server and proxy counts.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakResidentIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakResidentIsMeaningful = false;
#else
inline constexpr bool kPeakResidentIsMeaningful = true;
#endif
#else
inline constexpr bool kPeakResidentIsMeaningful = true;
#endif

// A field of /proc/self/status, in kB: the process's own memory counters ("VmHWM", "VmSize").
inline uint64_t ProcessStatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Makes the process's peak resident size start again from what it holds now; returns that (kB).
inline uint64_t ResetPeakResidentKb() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return ProcessStatusKb("VmHWM");
}

// How far the peak resident size rose past |beforeKb| (kB); 0 where that shows nothing.
inline uint64_t PeakResidentGrowthKb(uint64_t beforeKb) {
  const uint64_t peak = ProcessStatusKb("VmHWM");
  return kPeakResidentIsMeaningful && peak > beforeKb ? peak - beforeKb : 0;
}

#endif  // TESTING_HELPERS_PEAK_RESIDENT_H_
