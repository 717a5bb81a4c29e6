#pragma once
// Requests per second against one route, with a given number of clients
// sending one request after another over their own keep-alive connection.

#include <cstdint>
#include <string>
#include <vector>

namespace cofferly::bench {

struct RequestRateSettings {
  std::string label;           // how the summary names the route
  std::string method;          // "GET" or "POST"
  std::string path;
  std::string json_body;       // sent with POST
  std::vector<int> client_counts;
  double seconds_per_run;      // each run stops at this time ...
  std::uint64_t max_requests;  // ... or after this many requests, whichever comes first
  int port;
};

// Runs once per client count, prints each run and reports the summary rows
// (the last run's rate is also given as a multiple of the first's).
// Returns false when a run had no successful request.
bool measure_request_rate(const RequestRateSettings& settings);

}  // namespace cofferly::bench
