// The hand-over of the locator to WSJT-X.
#include "position/handover.h"

#include <algorithm>

#include "platform/devices/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/machine/showntext.h"

namespace fixloc {

// Waits to hear a WSJT-X, sends it the locator in one Location message, and judges from what comes
// back whether it was taken. Listen opens the socket and must come before HandOver, which loops:
// TakeDatagrams empties the socket into the client, grid and close state, then the loop tests that
// state, sends, or waits. sentAt_ divides the time before the Location from the time after it, and
// so decides what a Close or a Heartbeat means. HandOverText puts the outcome into words.
WsjtxLink Wsjtx;

bool WsjtxLink::Listen(const std::string& address) {
  address_ = address;
  outcome_ = {};
  std::string error;
  socket_ = pc::OpenDatagramSocket(address, error);
  if (!socket_) {
    outcome_.kind = HandOverOutcome::kCannotListen;
    outcome_.reason = error;
    return false;
  }
  return true;
}

void WsjtxLink::TakeDatagrams() {
  while (socket_->Receive(datagram_)) {
    wsjtx::Message m;
    // Anything else that comes here, malformed or foreign, is dropped unanswered.
    if (wsjtx::ReadMessage(datagram_.bytes, m) != wsjtx::ReadResult::kMessage)
      continue;
    if (client_ && (datagram_.from != client_->from || m.id != client_->id))
      continue;  // one WSJT-X is answered: the first one heard
    if (m.type == wsjtx::kClose) {
      if (client_ && sentAt_ >= 0)
        closed_ = true;
      client_.reset();  // before the Location went: the next one heard is answered
      continue;
    }
    if (m.type != wsjtx::kHeartbeat && m.type != wsjtx::kStatus)
      continue;
    if (!client_) {
      client_ = std::make_unique<Client>(Client{datagram_.from, m.id, wsjtx::AnswerSchema(m)});
      lastGridKnown_ = false;
    }
    if (m.type == wsjtx::kHeartbeat) {
      client_->schema = wsjtx::AnswerSchema(m);
      if (sentAt_ >= 0 && pc::Now() - sentAt_ >= pc::Micros{HeartbeatAfterLocationMs} * 1000)
        heartbeatSinceSent_ = true;
    } else {
      lastGrid_ = m.deGrid.value_or("");
      lastGridKnown_ = true;
      statusSinceSent_ = statusSinceSent_ || sentAt_ >= 0;
    }
  }
}

HandOverOutcome WsjtxLink::HandOver(const std::string& locator) {
  if (!socket_)
    return outcome_;
  const pc::Micros end = pc::Now() + pc::Micros{HandOverLimitMs} * 1000;
  sentAt_ = -1;
  heartbeatSinceSent_ = statusSinceSent_ = closed_ = false;
  HandOverOutcome result;
  for (;;) {
    // The key first: its look at the host may take datagrams in, which must not then wait out the
    // wait below unread (a look that fills the socket's queue even stops it being watched).
    const bool key = pc::KeyPressed();
    TakeDatagrams();
    if (client_)
      result.id = client_->id;
    if (sentAt_ >= 0 && lastGridKnown_ && lastGrid_ == locator) {
      result.kind = HandOverOutcome::kTaken;
      break;
    }
    if (closed_) {
      result.kind = HandOverOutcome::kClientClosed;
      break;
    }
    if (client_ && sentAt_ < 0) {
      std::string error;
      const std::uint32_t schema = client_->schema;
      // The Location first: WSJT-X reads its datagrams in order, so its answer to the Replay
      // shows the grid after the Location.
      if (!socket_->Send(wsjtx::BuildLocation(schema, client_->id, locator), client_->from,
                         error) ||
          !socket_->Send(wsjtx::BuildReplay(schema, client_->id), client_->from, error)) {
        result.kind = HandOverOutcome::kCannotSend;
        result.reason = error;
        break;
      }
      sentAt_ = pc::Now();
      continue;  // an answer may be there at once (on the virtual clock)
    }
    const pc::Micros now = pc::Now();
    const pc::Micros answered = sentAt_ + pc::Micros{ReplayAnswerMs} * 1000;
    if (statusSinceSent_ && (now >= answered || heartbeatSinceSent_ || now >= end)) {
      result.kind = HandOverOutcome::kNotTaken;
      result.grid = lastGrid_;
      break;
    }
    if (heartbeatSinceSent_ || now >= end) {
      result.kind = sentAt_ >= 0 ? HandOverOutcome::kNotConfirmed : HandOverOutcome::kNobodyHeard;
      break;
    }
    if (key) {
      result.kind = HandOverOutcome::kEndedByKey;
      break;
    }
    pc::WaitIdle((statusSinceSent_ ? std::min(end, answered) : end) - now);
  }
  outcome_ = result;
  return result;
}

std::string HandOverText(const HandOverOutcome& outcome, const std::string& locator,
                         const std::string& address, std::string* secondLine) {
  // The Id is whatever a datagram said: a BEL in it would beep (a tenth of a second each, on the
  // screen's speaker), a CR or LF would forge lines.
  const std::string who = "WSJT-X (Id " + pc::ShownText(outcome.id, kShownIdLimit) + ")";
  std::string second;
  std::string first;
  switch (outcome.kind) {
    case HandOverOutcome::kTaken:
      first = who + " now uses " + locator;
      break;
    case HandOverOutcome::kNotTaken:
      first = who + " did not take " + locator +
              (outcome.grid.empty()
                   ? "."
                   : ": it uses " + pc::ShownText(outcome.grid, kShownGridLimit) + ".");
      second = "Turn on \"Allow grid changes from external programs\" (AutoGrid) in its settings.";
      break;
    case HandOverOutcome::kNotConfirmed:
      first = who + ": " + locator + " sent, not confirmed.";
      second = "WSJT-X says nothing when \"Accept UDP requests\" is off in its settings.";
      break;
    case HandOverOutcome::kEndedByKey:
      first = "A key ended the wait: WSJT-X has not confirmed " + locator + ".";
      break;
    case HandOverOutcome::kNobodyHeard:
      first = "No WSJT-X heard at " + address + " within " +
              std::to_string(HandOverLimitMs / 1000) + " s (its UDP Server setting).";
      break;
    case HandOverOutcome::kClientClosed:
      first = who + " closed before it took " + locator + ".";
      break;
    case HandOverOutcome::kCannotListen:
      first = "Cannot listen for WSJT-X at " + address + ": " + outcome.reason;
      break;
    case HandOverOutcome::kCannotSend:
      first = "Cannot send to " + who + ": " + outcome.reason;
      break;
  }
  if (secondLine != nullptr)
    *secondLine = second;
  return first;
}

}  // namespace fixloc
