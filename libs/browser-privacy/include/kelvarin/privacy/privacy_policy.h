#pragma once

// The seven privacy switches the request policy reads. The profile's
// settings hold and store one; their declaration order is their JSON order.

namespace kelvarin::privacy {

struct PrivacyPolicy {
  bool tracker_blocking = true;
  bool block_third_party = false;
  bool https_only = true;
  bool strip_tracking_parameters = true;
  bool send_gpc = true;
  bool block_third_party_cookies = true;
  bool ad_filters = true;

  friend bool operator==(const PrivacyPolicy&, const PrivacyPolicy&) = default;
};

}  // namespace kelvarin::privacy
