// Looking a host name up without blocking the program: the name's addresses arrive within a
// deadline the caller sets, and a termination request (SIGINT, SIGTERM, SIGHUP and the others that
// end the program) ends the wait at once, so a name server that never answers cannot hold the
// program.
//
// An address written as such (IPv4, or IPv6 with its scope) is taken as it is. A name is looked
// up by the asynchronous resolver, as the C library would: /etc/hosts, then the name servers of
// /etc/resolv.conf, in the order /etc/nsswitch.conf gives.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct HostAddress {
  int family = AF_UNSPEC;
  int socketType = SOCK_STREAM;
  int protocol = 0;
  sockaddr_storage address{};
  socklen_t size = 0;
};

enum class LookupStatus {
  kFound,
  kUnknownHost,  // no such name, or no address of a stream kind for it
  kNoAnswer,     // the deadline passed first (or the resolver gave up waiting itself)
  kInterrupted,  // a termination request came
  kFailed,       // anything else: the reason says what
};

struct LookupResult {
  LookupStatus status = LookupStatus::kFailed;
  std::vector<HostAddress> addresses;  // in the order to try them
  std::string reason;                  // for kFailed
};

// The stream addresses of host at port (digits), found by deadline.
LookupResult LookUpHost(const std::string& host, const std::string& port,
                        std::chrono::steady_clock::time_point deadline);

// A port as a setting writes it: 1 to 5 decimal digits, from lowest (0 where the system may
// choose one, 1 for a peer to reach) to 65535. False, port untouched, for anything else.
bool ParsePortNumber(std::string_view text, unsigned lowest, std::uint16_t& port);

}  // namespace pc
