// The campaign texts a message context may carry into every record; each is absent or present
// (a present text may be empty), and only present ones are written.
#ifndef DESKTOP_COMMON_AVRO_STATS_CAMPAIGN_INFO_H_
#define DESKTOP_COMMON_AVRO_STATS_CAMPAIGN_INFO_H_

#include <optional>
#include <string>

struct CampaignInfo {
  std::optional<std::string> source;
  std::optional<std::string> medium;
  std::optional<std::string> name;
  std::optional<std::string> content;
};

#endif  // DESKTOP_COMMON_AVRO_STATS_CAMPAIGN_INFO_H_
