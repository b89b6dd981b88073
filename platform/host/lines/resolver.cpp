/*
 * Finds the stream addresses of a host, reading the text as a numeric address first and running a
 * c-ares query only if that fails. LookUpHost drives the query itself: c-ares reports through
 * Sockets::OnState which descriptors to watch, the loop polls them and hands the ready ones back,
 * and Answer::OnDone ends the loop by setting done. The channel holds pointers to the Sockets and
 * Answer on LookUpHost's stack, so it has to be destroyed before they go out of scope.
 */
#include "platform/host/lines/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/process/hostwait.h"

namespace pc {

namespace {

using SteadyClock = std::chrono::steady_clock;

void Add(std::vector<HostAddress>& to, int family, int socketType, int protocol,
         const sockaddr* address, socklen_t size) {
  // The size check keeps the copy below within the sockaddr_storage it fills.
  if (address == nullptr || size == 0 || size > sizeof(sockaddr_storage))
    return;
  HostAddress a;
  a.family = family;
  a.socketType = socketType;
  a.protocol = protocol;
  std::memcpy(&a.address, address, size);
  a.size = size;
  to.push_back(a);
}

// An address as written needs no resolver, and the C library knows every form of it (an IPv6
// scope such as %eth0 included). False when the text is not an address.
bool TakeNumeric(const std::string& host, const std::string& port, LookupResult& result) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With both flags getaddrinfo only parses and asks no name server, so this call cannot use up
  // the deadline. A port that is not digits fails here too.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0)
    return false;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
    Add(result.addresses, a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen);
  freeaddrinfo(list);
  result.status = LookupStatus::kFound;
  return true;
}

// What the resolver's sockets wait for, as it tells us.
struct Sockets {
  std::vector<pollfd> fds;
  static void OnState(void* data, ares_socket_t fd, int readable, int writable) {
    auto& fds = static_cast<Sockets*>(data)->fds;
    const auto at =
        std::find_if(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
    const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
    // Neither direction wanted means c-ares is finished with the descriptor. It must leave the
    // list, or poll would go on watching a closed or reused number.
    if (events == 0) {
      if (at != fds.end())
        fds.erase(at);
    } else if (at != fds.end()) {
      at->events = events;
    } else {
      fds.push_back(pollfd{fd, events, 0});
    }
  }
};

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<HostAddress> addresses;
  static void OnDone(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) {
    auto* answer = static_cast<Answer*>(arg);
    answer->done = true;
    answer->status = status;
    if (info == nullptr)
      return;
    for (const ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next)
      Add(answer->addresses, n->ai_family, n->ai_socktype, n->ai_protocol, n->ai_addr,
          n->ai_addrlen);
    ares_freeaddrinfo(info);
  }
};

bool LibraryReady() {
  // Runs once per process, and its outcome is kept: a failed start is not tried again.
  static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  return ready;
}

}  // namespace

LookupResult LookUpHost(const std::string& host, const std::string& port,
                        SteadyClock::time_point deadline) {
  LookupResult result;
  if (TakeNumeric(host, port, result))
    return result;
  if (!LibraryReady()) {
    result.reason = "the resolver cannot start";
    return result;
  }
  Sockets sockets;
  ares_options options{};
  options.sock_state_cb = &Sockets::OnState;
  options.sock_state_cb_data = &sockets;
  ares_channel channel = nullptr;
  if (const int rc = ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB);
      rc != ARES_SUCCESS) {
    result.reason = ares_strerror(rc);
    return result;
  }
  Answer answer;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = ARES_AI_NUMERICSERV;
  // OnDone can run before this call returns, when no query is needed or it fails at once; the loop
  // below is then skipped.
  ares_getaddrinfo(channel, host.c_str(), port.c_str(), &hints, &Answer::OnDone, &answer);

  bool interrupted = false;
  bool late = false;
  std::string failure;
  while (!answer.done) {
    // Rounded up, so that a remainder under a microsecond still counts as time left and late is
    // set only once the deadline is reached.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    timeval most{static_cast<time_t>(left.count() / 1000000),
                 static_cast<suseconds_t>(left.count() % 1000000)};
    timeval next{};
    // Gives the shorter of the time left and c-ares' own next time-out, so its retries happen on
    // time within the deadline.
    const timeval* wait = ares_timeout(channel, &most, &next);
    const long long waitMicros = static_cast<long long>(wait->tv_sec) * 1000000 + wait->tv_usec;
    // Microseconds are rounded up to poll's milliseconds: 1500 becomes 2, and 200 becomes 1.
    // Rounding down would turn 200 into 0 and spin until the time had passed.
    const int rc = PollUnlessTerminated(sockets.fds.data(), sockets.fds.size(),
                                        static_cast<int>((waitMicros + 999) / 1000));
    if (rc < 0 && errno == EINTR) {
      interrupted = true;
      break;
    }
    if (rc < 0) {
      failure = std::strerror(errno);
      break;
    }
    if (rc == 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its own time-outs
      continue;
    }
    // The resolver may close and open sockets as it goes: act on a copy of what was ready.
    const std::vector<pollfd> ready = sockets.fds;
    for (const pollfd& p : ready) {
      if (p.revents == 0)
        continue;
      // An error or hang-up is passed on as both readable and writable, so c-ares meets the
      // failure in its own read or write and can deal with it.
      const bool in = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool out = (p.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      ares_process_fd(channel, in ? p.fd : ARES_SOCKET_BAD, out ? p.fd : ARES_SOCKET_BAD);
    }
  }
  // Ends what is still under way (its answer says so) and closes the resolver's sockets.
  ares_destroy(channel);

  // The loop's own reasons are tested before answer.status, because destroying the channel with a
  // query under way calls OnDone with a status that only tells of the destruction.
  if (interrupted) {
    result.status = LookupStatus::kInterrupted;
  } else if (late) {
    result.status = LookupStatus::kNoAnswer;
  } else if (!failure.empty()) {
    result.reason = failure;
  } else if (answer.status == ARES_SUCCESS && !answer.addresses.empty()) {
    result.status = LookupStatus::kFound;
    result.addresses = std::move(answer.addresses);
  } else if (answer.status == ARES_SUCCESS || answer.status == ARES_ENOTFOUND ||
             answer.status == ARES_ENODATA || answer.status == ARES_EBADNAME) {
    result.status = LookupStatus::kUnknownHost;
  } else if (answer.status == ARES_ETIMEOUT) {
    result.status = LookupStatus::kNoAnswer;
  } else {
    result.reason = ares_strerror(answer.status);
  }
  return result;
}

// Five digits at most keep value within 99999, so it cannot overflow. "65536" passes the length
// check and fails the range check, while "00080" is accepted as 80.
bool ParsePortNumber(std::string_view text, unsigned lowest, std::uint16_t& port) {
  if (text.empty() || text.size() > 5)
    return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < lowest || value > 65535)
    return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace pc
