#include "plan/rotctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "plan/command.h"
#include "platform/host/lines/resolver.h"

namespace lunecho::plan {
namespace {

// An answer is a few lines; \dump_caps is some 3 KB. More without a line end is not rotctld.
constexpr std::size_t kMaxPending = 64 * 1024;

std::optional<double> TrimmedNumberOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return plan::NumberOf(std::string(text));
}

// "RPRT n": n.
std::optional<int> ReportOf(std::string_view line) {
  if (line.substr(0, 5) != "RPRT ")
    return std::nullopt;
  const std::optional<double> n = TrimmedNumberOf(line.substr(5));
  if (!n || *n != std::floor(*n) || std::fabs(*n) > 1000)
    return std::nullopt;
  return static_cast<int>(*n);
}

// The value behind "key:" on a line of its own.
std::optional<double> ValueOf(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    if (std::string_view(line).substr(0, key.size()) == key)
      return TrimmedNumberOf(std::string_view(line).substr(key.size()));
  }
  return std::nullopt;
}

std::optional<RotatorLimits> LimitsOf(const std::vector<std::string>& lines, const char* minAz,
                                      const char* maxAz, const char* minEl, const char* maxEl) {
  const std::optional<double> values[4] = {ValueOf(lines, minAz), ValueOf(lines, maxAz),
                                           ValueOf(lines, minEl), ValueOf(lines, maxEl)};
  for (const std::optional<double>& v : values) {
    if (!v)
      return std::nullopt;
  }
  RotatorLimits limits{*values[0], *values[1], *values[2], *values[3]};
  if (limits.minAzDeg >= limits.maxAzDeg || limits.minElDeg >= limits.maxElDeg ||
      limits.minAzDeg < -360 || limits.maxAzDeg > 720 || limits.minElDeg < -90 ||
      limits.maxElDeg > 180)
    return std::nullopt;
  return limits;
}

std::string Fixed2(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

std::string HamlibErrorText(int code) {
  // rig_errcode_e, in its order.
  static const char* const kTexts[] = {
      "Command completed successfully",
      "Invalid parameter",
      "Invalid configuration",
      "Memory shortage",
      "Feature not implemented",
      "Communication timed out",
      "IO error",
      "Internal Hamlib error",
      "Protocol error",
      "Command rejected by the rig",
      "Command performed, but arg truncated",
      "Feature not available",
      "Target VFO unaccessible",
      "Communication bus error",
      "Communication bus collision",
      "NULL RIG handle or invalid pointer parameter",
      "Invalid VFO",
      "Argument out of domain of func",
      "Function deprecated",
      "Security error",
      "Rig is not powered on",
  };
  const int n = code < 0 ? -code : code;
  if (n < static_cast<int>(std::size(kTexts)))
    return kTexts[n];
  return "an error hamlib does not name";
}

std::optional<RotatorLimits> LimitsOfDumpState(const std::vector<std::string>& lines) {
  return LimitsOf(
      lines, "Minimum Azimuth:", "Maximum Azimuth:", "Minimum Elevation:", "Maximum Elevation:");
}

std::optional<RotatorLimits> LimitsOfDumpCaps(const std::vector<std::string>& lines) {
  return LimitsOf(lines, "Min Azimuth:", "Max Azimuth:", "Min Elevation:", "Max Elevation:");
}

void RotctlLink::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool RotctlLink::StillOpen() {
  char buffer[512];
  while (fd_ >= 0) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EINTR))
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    Close();
  }
  return false;
}

RotctlAnswer RotctlLink::Connect() {
  Close();
  RotctlAnswer answer;
  const double deadline = waiter_.SteadyNow() + kBoundSeconds;
  const pc::LookupResult found =
      pc::LookUpHost(host_, port_,
                     std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(kBoundSeconds * 1000)));
  switch (found.status) {
    case pc::LookupStatus::kFound:
      break;
    case pc::LookupStatus::kInterrupted:
      answer.status = RotctlStatus::kInterrupted;
      return answer;
    case pc::LookupStatus::kUnknownHost:
      answer.status = RotctlStatus::kUnreachable;
      answer.reason = "no such host";
      return answer;
    case pc::LookupStatus::kNoAnswer:
      answer.status = RotctlStatus::kUnreachable;
      answer.reason = "the host name was not found within 2 s";
      return answer;
    case pc::LookupStatus::kFailed:
      answer.status = RotctlStatus::kUnreachable;
      answer.reason = found.reason;
      return answer;
  }
  answer.status = RotctlStatus::kUnreachable;
  answer.reason = "no address";
  for (const pc::HostAddress& address : found.addresses) {
    const int fd =
        socket(address.family, address.socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, address.protocol);
    if (fd < 0) {
      answer.reason = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.size) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        const int ready = waiter_.Wait(fd, POLLOUT, deadline, interruptible_);
        socklen_t size = sizeof error;
        if (ready < 0) {
          close(fd);
          answer.status =
              waiter_.Terminated() ? RotctlStatus::kInterrupted : RotctlStatus::kUnreachable;
          return answer;
        }
        if (ready == 0)
          error = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          error = errno;
      }
    }
    if (error == 0) {
      fd_ = fd;
      answer.status = RotctlStatus::kOk;
      answer.reason.clear();
      return answer;
    }
    close(fd);
    answer.reason =
        error == ETIMEDOUT ? "no answer to the connection within 2 s" : std::strerror(error);
  }
  return answer;
}

bool RotctlLink::ReadLine(double deadline, std::string& line, RotctlAnswer& answer) {
  for (;;) {
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      pending_.erase(0, end + 1);
      return true;
    }
    if (pending_.size() > kMaxPending) {
      answer.status = RotctlStatus::kGarbled;
      answer.reason = "a line longer than 64 KB";
      return false;
    }
    const int ready = waiter_.Wait(fd_, POLLIN, deadline, interruptible_);
    if (ready <= 0) {
      answer.status = ready == 0             ? RotctlStatus::kNoAnswer
                      : waiter_.Terminated() ? RotctlStatus::kInterrupted
                                             : RotctlStatus::kClosed;
      return false;
    }
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    if (n <= 0) {
      answer.status = RotctlStatus::kClosed;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

RotctlAnswer RotctlLink::Exchange(const std::string& command, Shape shape) {
  RotctlAnswer answer;
  if (fd_ < 0) {
    answer.status = RotctlStatus::kClosed;
    return answer;
  }
  const double deadline = waiter_.SteadyNow() + kBoundSeconds;
  // An answer to an earlier command that was given up on must not pass for this one's.
  pending_.clear();
  const std::string text = command + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      const int ready = waiter_.Wait(fd_, POLLOUT, deadline, interruptible_);
      if (ready > 0)
        continue;
      answer.status = ready == 0             ? RotctlStatus::kNoAnswer
                      : waiter_.Terminated() ? RotctlStatus::kInterrupted
                                             : RotctlStatus::kClosed;
      return answer;
    }
    answer.status = RotctlStatus::kClosed;
    return answer;
  }
  const std::size_t wanted = shape == Shape::kTwoValues ? 2 : 1;
  std::string line;
  while (ReadLine(deadline, line, answer)) {
    answer.lines.push_back(line);
    // A set command and an error end with the report; a block with its report too.
    if (const std::optional<int> report = ReportOf(line)) {
      answer.lines.pop_back();
      answer.code = *report;
      answer.status = *report == 0 ? RotctlStatus::kOk : RotctlStatus::kRefused;
      if (shape == Shape::kTwoValues && *report == 0) {
        answer.status = RotctlStatus::kGarbled;
        answer.reason = "RPRT 0 instead of a position";
      }
      return answer;
    }
    if (shape != Shape::kBlock && answer.lines.size() == wanted) {
      if (shape == Shape::kReport) {
        answer.status = RotctlStatus::kGarbled;
        answer.reason = "\"" + line + "\" instead of RPRT";
      }
      return answer;
    }
  }
  return answer;
}

RotctlAnswer RotctlLink::SetPosition(double azDeg, double elDeg) {
  return Exchange("P " + Fixed2(azDeg) + " " + Fixed2(elDeg), Shape::kReport);
}

RotctlAnswer RotctlLink::GetPosition(double& azDeg, double& elDeg) {
  RotctlAnswer answer = Exchange("p", Shape::kTwoValues);
  if (answer.status != RotctlStatus::kOk)
    return answer;
  const std::optional<double> az = TrimmedNumberOf(answer.lines[0]);
  const std::optional<double> el = TrimmedNumberOf(answer.lines[1]);
  if (!az || !el) {
    answer.status = RotctlStatus::kGarbled;
    answer.reason = "\"" + answer.lines[0] + "\" \"" + answer.lines[1] + "\" is not a position";
    return answer;
  }
  azDeg = *az;
  elDeg = *el;
  return answer;
}

RotctlAnswer RotctlLink::Stop() {
  return Exchange("S", Shape::kReport);
}

RotctlAnswer RotctlLink::Limits(RotatorLimits& limits) {
  RotctlAnswer answer = Exchange("+\\dump_state", Shape::kBlock);
  if (answer.status == RotctlStatus::kOk) {
    if (const std::optional<RotatorLimits> found = LimitsOfDumpState(answer.lines)) {
      limits = *found;
      return answer;
    }
  }
  if (answer.status != RotctlStatus::kOk && answer.status != RotctlStatus::kRefused &&
      answer.status != RotctlStatus::kGarbled)
    return answer;
  // An older rotctld: the model's limits.
  answer = Exchange("\\dump_caps", Shape::kBlock);
  if (answer.status != RotctlStatus::kOk)
    return answer;
  if (const std::optional<RotatorLimits> found = LimitsOfDumpCaps(answer.lines)) {
    limits = *found;
    return answer;
  }
  answer.status = RotctlStatus::kGarbled;
  answer.reason = "neither \\dump_state nor \\dump_caps gave the limits";
  return answer;
}

}  // namespace lunecho::plan
