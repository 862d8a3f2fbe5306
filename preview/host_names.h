// The Host header values a page of ours sends: the name or address it was opened under,
// with the server's port (none for port 80). A page of another site that reaches us under
// a name of its own (DNS rebinding) sends another. Listening on every address, the page may
// come under any of the machine's own names and addresses, and only those.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace shadowfx {

class HostNames {
 public:
  // host: the address the server listens on ("0.0.0.0" and "::" stand for every one).
  HostNames(const std::string& host, int port);

  // From any thread.
  bool Allowed(const std::string& header);

  bool everyAddress() const { return everyAddress_; }
  // The names the page is served under, for the start-up line ("localhost, box").
  std::string Names() const;

 private:
  bool Known(const std::string& name);
  void ReadAddresses();

  const int port_;
  const bool everyAddress_;
  std::set<std::string> names_;          // lower case
  std::mutex mutex_;
  std::set<std::string> addresses_;      // as inet_pton gives them, family first
  std::chrono::steady_clock::time_point readAt_;
};

}  // namespace shadowfx
