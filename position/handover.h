// The locator handed to a running WSJT-X over its UDP message protocol (wsjtxmsg.h): fixloc
// listens where WSJT-X sends its datagrams (its "UDP Server" setting), takes the first Heartbeat
// or Status that comes, answers that sender with a Location and a Replay, and waits for a Status
// whose DE grid is the locator (or, when its latest Status already had that grid, the Location
// sent). The Replay makes WSJT-X send a Status even when nothing changed (it already uses the
// grid, or its AutoGrid setting is off and it dropped the Location without a word), so its answer
// says which grid it uses. A WSJT-X that answers nothing ("Accept UDP requests" off) is left
// unconfirmed at its next Heartbeat or the end of the wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/datagram.h"
#include "position/wsjtxmsg.h"

namespace fixloc {

inline constexpr const char* DefaultWsjtxAddress = "127.0.0.1:2237";
// WSJT-X sends a Heartbeat every 15 s, and one when it starts.
inline constexpr std::uint32_t HeartbeatPeriodMs = 15000;
// The longest the hand-over waits, for a WSJT-X to be heard and for its answer together.
inline constexpr std::uint32_t HandOverLimitMs = 20000;
// A Heartbeat this long after the Location was sent comes from a WSJT-X that has read it long
// since (it answers one it takes within a fraction of a second).
inline constexpr std::uint32_t HeartbeatAfterLocationMs = 2000;
// WSJT-X answers the Replay within milliseconds; a Status that came before it read the Location
// may still arrive after it went. This long after, the latest Status is its answer.
inline constexpr std::uint32_t ReplayAnswerMs = 1000;

// How much of a WSJT-X's Id is shown at most (its Id is "WSJT-X", or "WSJT-X - " and the name of
// its configuration).
inline constexpr std::size_t kShownIdLimit = 24;
// And of the grid it says it uses.
inline constexpr std::size_t kShownGridLimit = 10;

struct HandOverOutcome {
  enum Kind {
    kTaken,         // a Status with the locator as its DE grid came
    kNotTaken,      // its answer shows another grid (AutoGrid off)
    kNotConfirmed,  // sent, but it said nothing (its next Heartbeat, or the end of the wait)
    kEndedByKey,    // a key ended the wait
    kNobodyHeard,   // no Heartbeat or Status within the limit
    kClientClosed,  // WSJT-X closed before it answered
    kCannotListen,  // the address could not be listened at
    kCannotSend,
  };
  Kind kind = kNobodyHeard;
  std::string id;      // the WSJT-X instance's Id
  std::string grid;    // kNotTaken: the grid it uses
  std::string reason;  // kCannotListen, kCannotSend: the host's reason
};

class WsjtxLink {
 public:
  // Listens at `address` (see datagram.h); false when it cannot (Outcome says why).
  bool Listen(const std::string& address);
  bool Listening() const { return socket_ != nullptr; }
  const std::string& Address() const { return address_; }
  // Hands `locator` over, waiting at most HandOverLimitMs from now; a key ends the wait (it stays
  // unread). Datagrams that came since Listen count: a WSJT-X heard during the capture is
  // answered at once.
  HandOverOutcome HandOver(const std::string& locator);
  const HandOverOutcome& Outcome() const { return outcome_; }

 private:
  struct Client {
    std::string from;  // where its datagrams come from, and where the answer goes
    std::string id;
    std::uint32_t schema = wsjtx::kLowestSchema;
  };
  void TakeDatagrams();

  std::unique_ptr<pc::DatagramSocket> socket_;
  std::string address_;
  std::unique_ptr<Client> client_;
  HandOverOutcome outcome_;
  pc::Datagram datagram_;
  // The DE grid of the client's latest Status (before the Location too: a WSJT-X that already
  // uses the locator sends no Status for it, nothing having changed).
  std::string lastGrid_;
  bool lastGridKnown_ = false;
  // Set once the Location has gone: when, and what came back since.
  std::int64_t sentAt_ = -1;
  bool heartbeatSinceSent_ = false;
  bool statusSinceSent_ = false;
  bool closed_ = false;
};

// The run's link, listening from the start when --wsjtx asks for it.
extern WsjtxLink Wsjtx;

// The outcome in the words the screen shows: one line, or two for a WSJT-X that did not take
// the locator or did not answer (the second says which setting it needs).
std::string HandOverText(const HandOverOutcome& outcome, const std::string& locator,
                         const std::string& address, std::string* secondLine = nullptr);

}  // namespace fixloc
