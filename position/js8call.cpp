// The hand-over of the locator to JS8Call.
#include "position/js8call.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/devices/keyboard.h"
#include "platform/devices/stream.h"
#include "platform/machine/machine.h"
#include "platform/machine/showntext.h"
#include "position/js8callmsg.h"

namespace fixloc {

namespace {

// The request's _ID, which JS8Call's answer carries: any number that its own messages (which
// count milliseconds since 1970) do not use.
constexpr std::int64_t kRequestId = 29472442;

bool SameGrid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

Js8CallOutcome HandGridToJs8Call(const std::string& address, const std::string& grid) {
  Js8CallOutcome result;
  std::string error;
  std::unique_ptr<pc::StreamSocket> api = pc::OpenStreamSocket(address, error);
  if (!api) {
    result.kind = Js8CallOutcome::kCannotConnect;
    result.reason = error;
    return result;
  }
  const std::string request = js8call::BuildSetGrid(grid, kRequestId);
  // It goes as soon as the connection is made.
  if (!api->Send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, error)) {
    result.kind = Js8CallOutcome::kCannotConnect;
    result.reason = error;
    return result;
  }
  pc::Micros end = pc::Now() + pc::Micros{Js8CallConnectMs} * 1000;
  bool connected = false;
  std::string line;
  std::uint8_t block[4096];
  for (;;) {
    // The key first: its look at the host may read what came, which must not then wait out the
    // wait below unread.
    const bool key = pc::KeyPressed();
    const pc::StreamSocket::Phase phase = api->State();
    // A connection was made (and may have ended since); one that failed was not, or broke.
    if (!connected && (phase == pc::StreamSocket::Phase::kConnected ||
                       phase == pc::StreamSocket::Phase::kClosed)) {
      connected = true;
      end = pc::Now() + pc::Micros{Js8CallAnswerMs} * 1000;
    }
    // What came, line by line, before the state's news: a peer's last words count.
    for (std::size_t n; (n = api->Receive(block)) > 0;) {
      for (std::size_t i = 0; i < n; ++i) {
        if (block[i] != '\n') {
          line += static_cast<char>(block[i]);
          if (line.size() > Js8CallLineLimit) {
            result.kind = Js8CallOutcome::kNotItsApi;
            result.grid = line;
            return result;
          }
          continue;
        }
        if (!line.empty() && line.back() == '\r')
          line.pop_back();
        js8call::Message m;
        if (!js8call::ReadMessage(line, m)) {
          result.kind = Js8CallOutcome::kNotItsApi;
          result.grid = line;
          return result;
        }
        line.clear();
        if (m.id != kRequestId)
          continue;  // its own messages, and answers to others
        if (m.type == js8call::kGrid) {
          result.kind =
              SameGrid(m.value, grid) ? Js8CallOutcome::kTaken : Js8CallOutcome::kNotTaken;
          result.grid = m.value;
          return result;
        }
        if (m.type == js8call::kApiError) {
          result.kind = Js8CallOutcome::kNotItsApi;
          result.grid = m.value;
          return result;
        }
      }
    }
    if (phase == pc::StreamSocket::Phase::kFailed || phase == pc::StreamSocket::Phase::kClosed) {
      result.kind = connected ? Js8CallOutcome::kClosed : Js8CallOutcome::kCannotConnect;
      result.reason = api->Failure();
      return result;
    }
    const pc::Micros now = pc::Now();
    if (now >= end) {
      result.kind = connected ? Js8CallOutcome::kNoAnswer : Js8CallOutcome::kCannotConnect;
      if (!connected)
        result.reason = "no answer within " + std::to_string(Js8CallConnectMs / 1000) + " s";
      return result;
    }
    if (key) {
      result.kind = Js8CallOutcome::kEndedByKey;
      return result;
    }
    pc::WaitIdle(end - now);
  }
}

std::string Js8CallText(const Js8CallOutcome& outcome, const std::string& grid,
                        const std::string& address, std::string* secondLine) {
  std::string first;
  std::string second;
  const std::string at = "JS8Call at " + pc::ShownText(address, 40);
  switch (outcome.kind) {
    case Js8CallOutcome::kTaken:
      first = "JS8Call now uses " + grid;
      break;
    case Js8CallOutcome::kNotTaken:
      first = "JS8Call did not take " + grid + ": it uses " +
              pc::ShownText(outcome.grid, kShownJs8CallGridLimit) + ".";
      second = "Turn on AutoGrid: \"Allow setting station information ... from the APIs\".";
      break;
    case Js8CallOutcome::kNoAnswer:
      first = at + ": " + grid + " sent, not confirmed (no answer within " +
              std::to_string(Js8CallAnswerMs / 1000) + " s).";
      break;
    case Js8CallOutcome::kEndedByKey:
      first = "A key ended the wait: JS8Call has not confirmed " + grid + ".";
      break;
    case Js8CallOutcome::kCannotConnect:
      first = "Cannot reach " + at + ": " + outcome.reason;
      second = "JS8Call takes a grid over its TCP API: \"Enable TCP Server API\" in its settings.";
      break;
    case Js8CallOutcome::kClosed:
      first = at + " closed the connection before it answered" +
              (outcome.reason.empty() ? "." : ": " + outcome.reason);
      break;
    case Js8CallOutcome::kNotItsApi:
      first = at + " sent what is not its API: \"" +
              pc::ShownText(outcome.grid, kShownJs8CallLineLimit) + "\"";
      break;
  }
  if (secondLine != nullptr)
    *secondLine = second;
  return first;
}

}  // namespace fixloc
