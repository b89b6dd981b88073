// The hand-over to JS8Call on the virtual clock, against a JS8Call played at the stream seam as
// Debian's JS8Call 2.2 behaves: it accepts the connection, sends messages of its own, and answers
// STATION.SET_GRID with STATION.GRID and the request's _ID, holding the new grid with AutoGrid on
// and its own without; and against the peers that are not that (silent, refusing, garbage).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/devices/stream.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "position/js8call.h"
#include "tests/support/screen_line.h"

namespace {

using pc::Micros;
using Phase = pc::StreamSocket::Phase;
using K = fixloc::Js8CallOutcome;
constexpr Micros kMs = 1000;

// The connection fixloc opens, and the peer behind it: bytes it sends at given times, and what
// it answers a request line with.
class FakeApi final : public pc::StreamSocket, public pc::TimedDevice {
 public:
  Micros connectsAt = 1 * kMs;  // kNever: the connect never ends
  bool refuses = false;         // at connectsAt
  Micros closesAt = pc::kNever;
  std::function<std::string(const std::string& request)> answer;
  std::string requests;  // what fixloc sent

  FakeApi() { pc::AttachDevice(this); }
  ~FakeApi() override { pc::DetachDevice(this); }
  void Queue(Micros at, std::string bytes) {
    pending_.push_back({at, std::move(bytes)});
    pc::ScheduleChanged(this);
  }

  Phase State() const override {
    const Micros now = pc::Now();
    if (now < connectsAt)
      return Phase::kConnecting;
    if (refuses)
      return Phase::kFailed;
    return now >= closesAt && Arrived().empty() ? Phase::kClosed : Phase::kConnected;
  }
  std::string Failure() const override { return refuses ? "connection refused" : ""; }
  bool Send(std::span<const std::uint8_t> bytes, std::string& /*error*/) override {
    requests.append(bytes.begin(), bytes.end());
    // Answered once connected, as each whole line has come.
    for (std::size_t end; (end = requests.find('\n', answered_)) != std::string::npos;) {
      const std::string line = requests.substr(answered_, end - answered_);
      answered_ = end + 1;
      if (answer)
        Queue(std::max(pc::Now(), connectsAt) + 1 * kMs, answer(line));
    }
    return true;
  }
  std::size_t Receive(std::span<std::uint8_t> into) override {
    std::string& in = inbox_;
    in += Arrived();
    std::erase_if(pending_, [](const Pending& p) { return p.at <= pc::Now(); });
    const std::size_t n = std::min(into.size(), in.size());
    std::copy_n(in.begin(), n, into.begin());
    in.erase(0, n);
    return n;
  }
  Micros NextDue() const override {
    Micros next = std::min(closesAt, connectsAt > pc::Now() ? connectsAt : pc::kNever);
    for (const Pending& p : pending_)
      next = std::min(next, p.at);
    return next;
  }
  void RunDue(Micros /*now*/) override {}

 private:
  struct Pending {
    Micros at;
    std::string bytes;
  };
  std::string Arrived() const {
    std::string out;
    for (const Pending& p : pending_)
      if (p.at <= pc::Now() && p.at >= connectsAt)
        out += p.bytes;
    return inbox_ + out;
  }
  std::vector<Pending> pending_;
  std::string inbox_;
  std::size_t answered_ = 0;
};

FakeApi* api = nullptr;

std::unique_ptr<pc::StreamSocket> OpenFake(std::string_view /*address*/, std::string& error) {
  if (api == nullptr) {
    error = "unknown host";
    return nullptr;
  }
  struct Handle final : pc::StreamSocket {
    Phase State() const override { return api->State(); }
    std::string Failure() const override { return api->Failure(); }
    bool Send(std::span<const std::uint8_t> b, std::string& e) override { return api->Send(b, e); }
    std::size_t Receive(std::span<std::uint8_t> into) override { return api->Receive(into); }
  };
  return std::make_unique<Handle>();
}

// JS8Call's answer to a request, holding `grid` (the request's own with AutoGrid on).
std::string GridAnswer(const std::string& grid, long long id = 29472442) {
  return "{\"params\":{\"_ID\":" + std::to_string(id) + "},\"type\":\"STATION.GRID\",\"value\":\"" +
         grid + "\"}\n";
}
// The value of the request's grid.
std::string RequestedGrid(const std::string& request) {
  const std::size_t at = request.find("\"value\":\"") + 9;
  return request.substr(at, request.find('"', at) - at);
}

class Js8CallHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetKeyboard();
    pc::UseScriptedKeyboard();
    pc::ResetScreen(0x07);
    pc::SetStreamOpener(OpenFake);
    api_ = std::make_unique<FakeApi>();
    api = api_.get();
  }
  void TearDown() override {
    api = nullptr;
    api_.reset();
    pc::SetStreamOpener(nullptr);
  }
  std::unique_ptr<FakeApi> api_;
};

TEST_F(Js8CallHandOver, OutcomesAndHowLongTheyTake) {
  struct Case {
    const char* name;
    void (*setUp)(FakeApi&);
    K::Kind kind;
    Micros endsAt;
    const char* grid = "";  // what the outcome holds
    const char* reason = "";
  };
  const std::string status =
      "{\"params\":{\"DIAL\":14078000,\"FREQ\":14079500,\"OFFSET\":1500,\"SELECTED\":\"\","
      "\"SPEED\":1,\"_ID\":\"299821615510\"},\"type\":\"STATION.STATUS\",\"value\":\"\"}\n";
  static std::string ownMessages;
  ownMessages =
      status + "{\"params\":{\"BAND\":\"20m\",\"_ID\":-1},\"type\":\"RIG.FREQ\",\"value\":\"\"}\n";
  const Case cases[] = {
      {"AutoGrid on",
       [](FakeApi& a) {
         a.answer = [](const std::string& r) { return GridAnswer(RequestedGrid(r)); };
       },
       K::kTaken, 2 * kMs, "EM28OW"},
      {"AutoGrid off: its own grid",
       [](FakeApi& a) { a.answer = [](const std::string&) { return GridAnswer("JO62"); }; },
       K::kNotTaken, 2 * kMs, "JO62"},
      {"its answer in other letters is the same grid",
       [](FakeApi& a) { a.answer = [](const std::string&) { return GridAnswer("em28ow"); }; },
       K::kTaken, 2 * kMs, "em28ow"},
      // Its own messages and the answer to another program's request come between.
      {"its own messages first, and another request's answer",
       [](FakeApi& a) {
         a.Queue(1 * kMs, ownMessages + GridAnswer("JO62", 5));
         a.answer = [](const std::string& r) { return ownMessages + GridAnswer(RequestedGrid(r)); };
       },
       K::kTaken, 2 * kMs, "EM28OW"},
      {"an answer a byte at a time, with CR LF",
       [](FakeApi& a) {
         std::string answer = GridAnswer("EM28OW");
         answer.insert(answer.end() - 1, '\r');
         for (std::size_t i = 0; i < answer.size(); ++i)
           a.Queue(Micros(2 + i) * kMs, answer.substr(i, 1));
       },
       K::kTaken, Micros(2 + GridAnswer("").size() + 6) * kMs, "EM28OW"},
      {"refused", [](FakeApi& a) { a.refuses = true; }, K::kCannotConnect, 1 * kMs, "",
       "connection refused"},
      {"a connect that never ends", [](FakeApi& a) { a.connectsAt = pc::kNever; },
       K::kCannotConnect, 2000 * kMs, "", "no answer within 2 s"},
      {"silent", [](FakeApi&) {}, K::kNoAnswer, 3001 * kMs},
      {"its own messages but no answer", [](FakeApi& a) { a.Queue(5 * kMs, ownMessages); },
       K::kNoAnswer, 3001 * kMs},
      {"garbage", [](FakeApi& a) { a.Queue(5 * kMs, "hello\n"); }, K::kNotItsApi, 5 * kMs, "hello"},
      {"a line without end", [](FakeApi& a) { a.Queue(5 * kMs, std::string(1 << 20, '{')); },
       K::kNotItsApi, 5 * kMs, ""},
      {"its error for the request",
       [](FakeApi& a) {
         a.answer = [](const std::string&) {
           return std::string(
               "{\"params\":{\"_ID\":29472442},\"type\":\"API.ERROR\",\"value\":\"Invalid\"}\n");
         };
       },
       K::kNotItsApi, 2 * kMs, "Invalid"},
      {"closed before it answered", [](FakeApi& a) { a.closesAt = 50 * kMs; }, K::kClosed,
       50 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setUp(*api_);
    const K outcome = fixloc::HandGridToJs8Call("127.0.0.1:2442", "EM28OW");
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(pc::Now(), c.endsAt);
    if (c.kind != K::kNotItsApi || *c.grid != '\0') {
      EXPECT_EQ(outcome.grid, c.grid);
    }
    EXPECT_EQ(outcome.reason, c.reason);
    if (c.kind != K::kCannotConnect) {
      EXPECT_EQ(
          api_->requests,
          "{\"type\":\"STATION.SET_GRID\",\"value\":\"EM28OW\",\"params\":{\"_ID\":29472442}}\n");
    }
  }
}

TEST_F(Js8CallHandOver, AKeyEndsTheWaitAndStaysUnread) {
  pc::ScriptKeys("x", 500 * kMs);
  const K outcome = fixloc::HandGridToJs8Call("127.0.0.1:2442", "EM28OW");
  EXPECT_EQ(outcome.kind, K::kEndedByKey);
  EXPECT_EQ(pc::Now(), 500 * kMs);
  EXPECT_TRUE(pc::KeyPressed());
}

TEST_F(Js8CallHandOver, AnAddressThatCannotBeOpened) {
  api = nullptr;
  const K outcome = fixloc::HandGridToJs8Call("nowhere:2442", "EM28OW");
  EXPECT_EQ(outcome.kind, K::kCannotConnect);
  EXPECT_EQ(outcome.reason, "unknown host");
  EXPECT_EQ(pc::Now(), 0);
}

TEST_F(Js8CallHandOver, TheWordsOfEachOutcome) {
  struct Case {
    K::Kind kind;
    const char* grid;
    const char* reason;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {K::kTaken, "EM28OW", "", "JS8Call now uses EM28OW", ""},
      {K::kNotTaken, "JO62", "", "JS8Call did not take EM28OW: it uses JO62.",
       "Turn on AutoGrid: \"Allow setting station information ... from the APIs\"."},
      {K::kNoAnswer, "", "",
       "JS8Call at 127.0.0.1:2442: EM28OW sent, not confirmed (no answer within 3 s).", ""},
      {K::kEndedByKey, "", "", "A key ended the wait: JS8Call has not confirmed EM28OW.", ""},
      {K::kCannotConnect, "", "connection refused",
       "Cannot reach JS8Call at 127.0.0.1:2442: connection refused",
       "JS8Call takes a grid over its TCP API: \"Enable TCP Server API\" in its settings."},
      {K::kClosed, "", "", "JS8Call at 127.0.0.1:2442 closed the connection before it answered.",
       ""},
      {K::kNotItsApi, "hello", "", "JS8Call at 127.0.0.1:2442 sent what is not its API: \"hello\"",
       ""},
  };
  for (const Case& c : cases) {
    K outcome;
    outcome.kind = c.kind;
    outcome.grid = c.grid;
    outcome.reason = c.reason;
    std::string second = "untouched";
    EXPECT_EQ(fixloc::Js8CallText(outcome, "EM28OW", "127.0.0.1:2442", &second), c.first);
    EXPECT_EQ(second, c.second) << c.first;
  }
  // What a peer sent is shown escaped and cut, in every outcome that shows it.
  const std::string wild = "EM28\a\a\r\nfixloc: forged" + std::string(60000, '\a');
  for (const K::Kind kind : {K::kTaken, K::kNotTaken, K::kNoAnswer, K::kEndedByKey,
                             K::kCannotConnect, K::kClosed, K::kNotItsApi}) {
    K outcome;
    outcome.kind = kind;
    outcome.grid = wild;
    std::string second;
    const std::string first = fixloc::Js8CallText(outcome, "EM28OW", "127.0.0.1:2442", &second);
    EXPECT_TRUE(testsupport::IsScreenLine(first));
    EXPECT_TRUE(testsupport::IsScreenLine(second));
  }
}

}  // namespace
