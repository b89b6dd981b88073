// A client of hamlib's rotctld over TCP, in its plain text protocol: "P az el" sets the position
// (answer "RPRT 0", or "RPRT -n" with a hamlib error), "p" reads it (two lines, azimuth and
// elevation), "S" stops, "+\dump_state" tells the limits rotctld holds (in its extended form, each
// value on a line "Key: value" and the block ended by "RPRT n"), "\dump_caps" those of the model.
// Every exchange is bounded: a rotctld that is slow or silent costs at most the bound.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lunecho::plan {

// How the tracker waits for the host: until a descriptor is ready or a moment of the steady
// clock (seconds) has come, blocking in the kernel. Tests may give their own.
class TrackWaiter {
 public:
  virtual ~TrackWaiter() = default;
  // Seconds on a steady clock.
  virtual double SteadyNow() = 0;
  // 1 when fd (if >= 0) is ready for `events`, 0 when the deadline came, -1 when a termination
  // request came (only while `interruptible`) or the wait failed.
  virtual int Wait(int fd, short events, double steadyDeadline, bool interruptible) = 0;
  virtual bool Terminated() = 0;
};

// hamlib's words for its error numbers (RPRT -n), as its rigerror() gives them.
std::string HamlibErrorText(int code);

struct RotatorLimits {
  double minAzDeg = 0;
  double maxAzDeg = 360;
  double minElDeg = 0;
  double maxElDeg = 90;
};

// The limits in an answer of "+\dump_state" ("Minimum Azimuth: 0.000000", ...) or of
// "\dump_caps" ("Min Azimuth:\t\t-180.00", ...); nothing when an answer lacks one of the four or
// holds limits that make no sense.
std::optional<RotatorLimits> LimitsOfDumpState(const std::vector<std::string>& lines);
std::optional<RotatorLimits> LimitsOfDumpCaps(const std::vector<std::string>& lines);

enum class RotctlStatus {
  kOk,
  kRefused,      // an "RPRT -n" answer: code holds n
  kNoAnswer,     // nothing, or not all of it, within the bound
  kClosed,       // the connection ended (rotctld stopped or restarted)
  kGarbled,      // an answer that is not what the command gives
  kInterrupted,  // a termination request came
  kUnreachable,  // no connection could be made: reason says why
};

struct RotctlAnswer {
  RotctlStatus status = RotctlStatus::kOk;
  int code = 0;                    // for kRefused
  std::vector<std::string> lines;  // the answer's lines, without their line ends
  std::string reason;              // for kUnreachable and kGarbled
};

class RotctlLink {
 public:
  // Each exchange, and the connection, within this many seconds.
  static constexpr double kBoundSeconds = 2.0;

  RotctlLink(std::string host, std::string port, TrackWaiter& waiter)
      : host_(std::move(host)), port_(std::move(port)), waiter_(waiter) {}
  ~RotctlLink() { Close(); }
  RotctlLink(const RotctlLink&) = delete;
  RotctlLink& operator=(const RotctlLink&) = delete;

  RotctlAnswer Connect();
  bool Connected() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // Between exchanges, once the descriptor is readable: false (and closed) when rotctld has ended
  // the connection; what else came unasked is dropped.
  bool StillOpen();
  void Close();

  // "P az el" with two decimals; the answer RPRT.
  RotctlAnswer SetPosition(double azDeg, double elDeg);
  // "p": lines holds the azimuth and elevation read.
  RotctlAnswer GetPosition(double& azDeg, double& elDeg);
  RotctlAnswer Stop();
  // From "+\dump_state", else "\dump_caps". Nothing (and the answer's status) when neither gives
  // them.
  RotctlAnswer Limits(RotatorLimits& limits);

  // While not interruptible a termination request does not cut an exchange short (the last "S").
  void SetInterruptible(bool interruptible) { interruptible_ = interruptible; }

 private:
  enum class Shape { kReport, kTwoValues, kBlock };
  RotctlAnswer Exchange(const std::string& command, Shape shape);
  // One line within the deadline; false with the answer's status set otherwise.
  bool ReadLine(double deadline, std::string& line, RotctlAnswer& answer);

  std::string host_;
  std::string port_;
  TrackWaiter& waiter_;
  int fd_ = -1;
  std::string pending_;  // read but not yet taken
  bool interruptible_ = true;
};

}  // namespace lunecho::plan
