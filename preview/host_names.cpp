#include "preview/host_names.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace shadowfx {
namespace {

// Addresses may come and go while the server runs (a network joined); they are read again
// on an unknown one, at most this often.
constexpr std::chrono::seconds kReread{1};

// An address as compared: its family's mark, then its bytes.
std::string Tagged(char family, const void* bytes, size_t size) {
  std::string tagged(1, family);
  tagged.append(static_cast<const char*>(bytes), size);
  return tagged;
}

// An address literal in a comparable form; empty when text is none.
std::string Binary(const std::string& text) {
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return Tagged('4', bytes, 4);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return Tagged('6', bytes, 16);
  return {};
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

HostNames::HostNames(const std::string& host, int port)
    : port_(port), everyAddress_(host.empty() || host == "0.0.0.0" || host == "::") {
  names_.insert("localhost");
  if (everyAddress_) {
    char name[HOST_NAME_MAX + 1] = "";
    if (gethostname(name, sizeof name) == 0 && name[0] != '\0') names_.insert(Lower(name));
    ReadAddresses();
    // The loopback addresses are the machine's even where no interface lists them.
    addresses_.insert(Binary("127.0.0.1"));
    addresses_.insert(Binary("::1"));
  }
  const std::string bound = Binary(host);
  if (bound.empty()) {
    names_.insert(Lower(host));
  } else {
    addresses_.insert(bound);
  }
}

void HostNames::ReadAddresses() {
  readAt_ = std::chrono::steady_clock::now();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      addresses_.insert(Tagged('4', &v4->sin_addr, 4));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      addresses_.insert(Tagged('6', &v6->sin6_addr, 16));
    }
  }
  freeifaddrs(list);
}

bool HostNames::Known(const std::string& name) {
  const std::string address = Binary(name);
  if (address.empty()) return names_.count(name) != 0;
  std::lock_guard lock(mutex_);
  if (addresses_.count(address) != 0) return true;
  if (everyAddress_ && std::chrono::steady_clock::now() - readAt_ >= kReread) {
    ReadAddresses();
    return addresses_.count(address) != 0;
  }
  return false;
}

bool HostNames::Allowed(const std::string& header) {
  std::string name = Lower(header);
  std::string port;
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    const std::string rest = name.substr(close + 1);
    name = name.substr(1, close - 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    // An address of this form is IPv6 alone.
    if (Binary(name).compare(0, 1, "6") != 0) return false;
  } else {
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
      // An IPv6 address comes in brackets.
      if (name.find(':', colon + 1) != std::string::npos) return false;
      port = name.substr(colon + 1);
      name.resize(colon);
    }
    if (!name.empty() && name.back() == '.') name.pop_back();
  }
  if (name.empty()) return false;
  if (port.empty()) {
    if (port_ != 80 || header.back() == ':') return false;
  } else if (port != std::to_string(port_)) {
    return false;
  }
  return Known(name);
}

std::string HostNames::Names() const {
  std::string text;
  for (const std::string& name : names_) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace shadowfx
