// The hand-over to WSJT-X on the virtual clock, against a WSJT-X played at the datagram seam as
// WSJT-X 2.6.1 behaves: it sends a Heartbeat when it starts and every 15 s, answers a Location
// that changes its grid (AutoGrid on) with a Status of that DE grid, and a Replay with a Status of
// the grid it uses; with "Accept UDP requests" off it answers neither. Datagrams are written out
// field by field from the protocol's definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/datagram.h"
#include "platform/devices/keyboard.h"
#include "platform/devices/screen.h"
#include "platform/host/terminal/terminal.h"
#include "platform/machine/machine.h"
#include "position/handover.h"
#include "tests/support/screen_line.h"
#include "tests/support/wsjtx_datagrams.h"

namespace {

using pc::Micros;
using namespace testsupport::wsjtx;
// Times here count in microseconds, so a time is written as milliseconds times this: 300 * kMs is
// 300,000.
constexpr Micros kMs = 1000;

// Serves both directions: in `sent` the time is when the program sent the datagram, in `pending_`
// it is when the datagram can first be received.
struct Sent {
  Micros at;
  Bytes bytes;
  std::string to;
};

// The socket fixloc listens with, and the WSJT-X (and whoever else) that sends to it.
class FakeNetwork final : public pc::DatagramSocket, public pc::TimedDevice {
 public:
  std::string wsjtxFrom = "127.0.0.1:50912";
  std::string id = "WSJT-X";
  bool autoGrid = true;
  bool acceptsRequests = true;
  std::string grid = "JO65";  // its own
  std::uint32_t maxSchema = 3;
  Micros startsAt = 300 * kMs;  // its first Heartbeat; < 0: no WSJT-X at all
  Micros answersAfter = 40 * kMs;
  std::vector<Sent> sent;

  FakeNetwork() { pc::AttachDevice(this); }
  // Detaching keeps the machine from holding a pointer to a destroyed network; the table tests
  // destroy and rebuild one for each case.
  ~FakeNetwork() override { pc::DetachDevice(this); }
  // Reads the settings at the time of the call, so a test must change them before Run. Starting at
  // 300 ms it queues eight Heartbeats, the last at 105.3 s, far beyond the 20 s limit of the wait.
  void Start() {
    if (startsAt < 0)
      return;
    for (Micros t = startsAt; t < 120000 * kMs; t += 15000 * kMs)
      Queue(t, Heartbeat(id, maxSchema), wsjtxFrom);
  }
  void Queue(Micros at, Bytes bytes, std::string from) {
    pending_.push_back({at, std::move(bytes), std::move(from)});
    pc::ScheduleChanged(this);  // the program's send comes between the machine's calls
  }

  bool Receive(pc::Datagram& datagram) override {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->at <= pc::Now()) {
        datagram = {it->bytes, it->to};
        pending_.erase(it);
        return true;
      }
    }
    return false;
  }
  bool Send(std::span<const std::uint8_t> bytes, const std::string& to,
            std::string& /*error*/) override {
    sent.push_back({pc::Now(), Bytes(bytes.begin(), bytes.end()), to});
    if (to != wsjtxFrom || !acceptsRequests)
      return true;
    const std::string location = LocationIn(sent.back().bytes);
    if (autoGrid && location.starts_with("GRID:") && location.substr(5) != grid) {
      grid = location.substr(5);
      Queue(pc::Now() + answersAfter, Status(id, 3, grid), wsjtxFrom);
    }
    if (TypeOf(sent.back().bytes) == 7)
      Queue(pc::Now() + answersAfter, Status(id, 3, grid), wsjtxFrom);
    return true;
  }
  Micros NextDue() const override {
    Micros next = pc::kNever;
    for (const Sent& p : pending_)
      next = std::min(next, p.at);
    return next;
  }
  void RunDue(Micros /*now*/) override {}

 private:
  std::vector<Sent> pending_;  // `to` is the sender here
};

// The opener is a plain function and cannot hold the fixture, so it finds the current network
// here. Null makes opening fail.
FakeNetwork* network = nullptr;

std::unique_ptr<pc::DatagramSocket> OpenFake(std::string_view /*address*/, std::string& error) {
  if (network == nullptr) {
    error = "Address already in use";
    return nullptr;
  }
  // The caller owns the socket it gets, while the fixture owns the network. This forwarding object
  // lets the link drop its socket without destroying the record of what was sent.
  struct Handle final : pc::DatagramSocket {
    bool Receive(pc::Datagram& d) override { return network->Receive(d); }
    bool Send(std::span<const std::uint8_t> b, const std::string& to, std::string& e) override {
      return network->Send(b, to, e);
    }
  };
  return std::make_unique<Handle>();
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::StartHeadless();
    pc::ResetKeyboard();
    pc::UseScriptedKeyboard();
    pc::ResetScreen(0x07);
    pc::SetDatagramOpener(OpenFake);
    net_ = std::make_unique<FakeNetwork>();
    network = net_.get();
  }
  void TearDown() override {
    network = nullptr;
    link_ = fixloc::WsjtxLink{};
    net_.reset();
    pc::SetDatagramOpener(nullptr);
  }
  fixloc::HandOverOutcome Run(const std::string& locator = "JO59MX") {
    net_->Start();
    EXPECT_TRUE(link_.Listen("127.0.0.1:2237"));
    return link_.HandOver(locator);
  }
  // What fixloc sent, to whom: a Location's grid, or the type of anything else.
  std::vector<std::string> Sends() const {
    std::vector<std::string> out;
    for (const Sent& s : net_->sent) {
      const std::string location = LocationIn(s.bytes);
      out.push_back(s.to + " " +
                    (location.empty() ? "type " + std::to_string(TypeOf(s.bytes)) : location));
    }
    return out;
  }
  std::unique_ptr<FakeNetwork> net_;
  fixloc::WsjtxLink link_;
};

TEST_F(HandOver, TakenIsConfirmedByTheStatusWithTheGrid) {
  const fixloc::HandOverOutcome outcome = Run();
  EXPECT_EQ(outcome.kind, fixloc::HandOverOutcome::kTaken);
  EXPECT_EQ(outcome.id, "WSJT-X");
  EXPECT_EQ(Sends(),
            (std::vector<std::string>{"127.0.0.1:50912 GRID:JO59MX", "127.0.0.1:50912 type 7"}));
  ASSERT_EQ(net_->sent.size(), 2u);
  EXPECT_EQ(net_->sent[0].at, 300 * kMs) << "answered as the Heartbeat came";
  std::string id;
  std::uint32_t schema = 0;
  LocationIn(net_->sent[0].bytes, &id, &schema);
  EXPECT_EQ(id, "WSJT-X");
  EXPECT_EQ(schema, 3u) << "the highest both read, not the Heartbeat's own 2";
  EXPECT_EQ(net_->sent[1].bytes, Header(3, 7, "WSJT-X")) << "a Replay in the same Id and schema";
  EXPECT_EQ(pc::Now(), 340 * kMs);
  EXPECT_EQ(fixloc::HandOverText(outcome, "JO59MX", link_.Address()),
            "WSJT-X (Id WSJT-X) now uses JO59MX");
}

TEST_F(HandOver, OutcomesAndHowLongTheyTake) {
  struct Case {
    const char* name;
    void (*setUp)(FakeNetwork&);
    fixloc::HandOverOutcome::Kind kind;
    Micros endsAt;
    std::size_t sent;  // datagrams: a Location and a Replay, or none
    const char* grid = "";
  };
  using K = fixloc::HandOverOutcome;
  const Case cases[] = {
      // The Replay's answer shows the grid it kept, a second after they went at the latest.
      {"AutoGrid off: its answer to the Replay shows its own grid",
       [](FakeNetwork& n) { n.autoGrid = false; }, K::kNotTaken, 1300 * kMs, 2, "JO65"},
      {"AutoGrid on, the grid its own already: the Replay's answer confirms it",
       [](FakeNetwork& n) { n.grid = "JO59MX"; }, K::kTaken, 340 * kMs, 2},
      {"a Status crossing the Location with the old grid is not the answer",
       [](FakeNetwork& n) { n.Queue(310 * kMs, Status(n.id, 3, "JO65"), n.wsjtxFrom); }, K::kTaken,
       340 * kMs, 2},
      {"no WSJT-X: the whole limit", [](FakeNetwork& n) { n.startsAt = -1; }, K::kNobodyHeard,
       20000 * kMs, 0},
      // "Accept UDP requests" off: it answers nothing, its next Heartbeat says it went on.
      {"no answer: its next Heartbeat", [](FakeNetwork& n) { n.acceptsRequests = false; },
       K::kNotConfirmed, 15300 * kMs, 2},
      {"no answer, first heard at 14 s: the limit",
       [](FakeNetwork& n) {
         n.acceptsRequests = false;
         n.startsAt = 14000 * kMs;
       },
       K::kNotConfirmed, 20000 * kMs, 2},
      {"no answer, and a Heartbeat crossing the Location is not the end",
       [](FakeNetwork& n) {
         n.acceptsRequests = false;
         n.Queue(1300 * kMs, Heartbeat(n.id, 3), n.wsjtxFrom);
         n.startsAt = 1000 * kMs;
       },
       K::kNotConfirmed, 16000 * kMs, 2},
      {"no answer, a Status before it with another grid",
       [](FakeNetwork& n) {
         n.acceptsRequests = false;
         n.Queue(100 * kMs, Status(n.id, 2, "JO65"), n.wsjtxFrom);
       },
       K::kNotConfirmed, 15300 * kMs, 2},
      {"closed before it answered",
       [](FakeNetwork& n) {
         n.acceptsRequests = false;
         n.Queue(5000 * kMs, Header(3, 6, n.id), n.wsjtxFrom);
       },
       K::kClientClosed, 5000 * kMs, 2},
      // The Status it sent before the Location already says it.
      {"it already uses the locator",
       [](FakeNetwork& n) {
         n.autoGrid = false;
         n.Queue(100 * kMs, Status(n.id, 2, "JO59MX"), n.wsjtxFrom);
       },
       K::kTaken, 100 * kMs, 2},
      {"it used the locator, then another grid",
       [](FakeNetwork& n) {
         n.autoGrid = false;
         n.Queue(100 * kMs, Status(n.id, 2, "JO59MX"), n.wsjtxFrom);
         n.Queue(100 * kMs, Status(n.id, 2, "JO65"), n.wsjtxFrom);
       },
       K::kNotTaken, 1100 * kMs, 2, "JO65"},
      {"a Status answers as well as a Heartbeat",
       [](FakeNetwork& n) {
         n.startsAt = 9000 * kMs;
         n.Queue(2000 * kMs, Status(n.id, 2, "JO65"), n.wsjtxFrom);
       },
       K::kTaken, 2040 * kMs, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.setUp(*net_);
    const fixloc::HandOverOutcome outcome = Run();
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(pc::Now(), c.endsAt);
    EXPECT_EQ(net_->sent.size(), c.sent);
    EXPECT_EQ(outcome.grid, c.grid);
  }
}

TEST_F(HandOver, OnlyTheFirstWsjtxIsAnsweredAndNothingElse) {
  net_->startsAt = 1000 * kMs;
  net_->autoGrid = false;
  // Before WSJT-X: foreign and malformed datagrams, a schema it does not know.
  net_->Queue(100 * kMs, {'h', 'e', 'l', 'l', 'o'}, "127.0.0.1:40000");
  Bytes cut = Heartbeat("JTDX", 3);
  cut.resize(cut.size() - 3);
  Bytes badSchema = Heartbeat("JTDX", 3);
  badSchema[7] = 9;
  net_->Queue(200 * kMs, cut, "127.0.0.1:40001");
  net_->Queue(300 * kMs, badSchema, "127.0.0.1:40002");
  // After it: another instance, whose Status with the grid does not count for the first.
  net_->Queue(1200 * kMs, Heartbeat("WSJT-X - two", 3), "127.0.0.1:50913");
  net_->Queue(1300 * kMs, Status("WSJT-X - two", 3, "JO59MX"), "127.0.0.1:50913");
  // The first one's Id from another address does not either, nor another Id from its address
  // (two programs behind one socket, or one that forges the address).
  net_->Queue(1400 * kMs, Status("WSJT-X", 3, "JO59MX"), "127.0.0.1:50999");
  net_->Queue(1500 * kMs, Status("WSJT-X - two", 3, "JO59MX"), net_->wsjtxFrom);
  const fixloc::HandOverOutcome outcome = Run();
  EXPECT_EQ(outcome.kind, fixloc::HandOverOutcome::kNotTaken);
  EXPECT_EQ(outcome.id, "WSJT-X");
  EXPECT_EQ(outcome.grid, "JO65");
  EXPECT_EQ(Sends(),
            (std::vector<std::string>{"127.0.0.1:50912 GRID:JO59MX", "127.0.0.1:50912 type 7"}));
}

TEST_F(HandOver, SchemaOfTheAnswer) {
  struct Case {
    std::uint32_t maxSchema;
    std::uint32_t sent;
  };
  for (const Case c : {Case{2, 2}, Case{3, 3}, Case{4, 3}}) {
    TearDown();
    SetUp();
    net_->maxSchema = c.maxSchema;
    Run();
    ASSERT_EQ(net_->sent.size(), 2u);
    std::uint32_t schema = 0;
    LocationIn(net_->sent[0].bytes, nullptr, &schema);
    EXPECT_EQ(schema, c.sent) << "Heartbeat's maximum " << c.maxSchema;
    EXPECT_EQ(net_->sent[1].bytes, Header(c.sent, 7, "WSJT-X"));
  }
}

TEST_F(HandOver, AKeyEndsTheWaitAndStaysUnread) {
  net_->acceptsRequests = false;
  pc::ScriptKeys("x", 5000 * kMs);
  const fixloc::HandOverOutcome outcome = Run();
  EXPECT_EQ(outcome.kind, fixloc::HandOverOutcome::kEndedByKey);
  EXPECT_EQ(pc::Now(), 5000 * kMs);
  EXPECT_TRUE(pc::KeyPressed());
}

TEST_F(HandOver, AnAddressThatCannotBeListenedAt) {
  // Makes OpenFake fail. HandOver must then return without waiting, so the clock stays at 0, and
  // its outcome must carry the opener's error text.
  network = nullptr;
  EXPECT_FALSE(link_.Listen("127.0.0.1:2237"));
  const fixloc::HandOverOutcome outcome = link_.HandOver("JO59MX");
  EXPECT_EQ(outcome.kind, fixloc::HandOverOutcome::kCannotListen);
  EXPECT_EQ(pc::Now(), 0);
  EXPECT_EQ(fixloc::HandOverText(outcome, "JO59MX", "127.0.0.1:2237"),
            "Cannot listen for WSJT-X at 127.0.0.1:2237: Address already in use");
}

TEST_F(HandOver, TheWordsOfEachOutcome) {
  using K = fixloc::HandOverOutcome;
  struct Case {
    K::Kind kind;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {K::kTaken, "WSJT-X (Id WSJT-X) now uses JO59MX", ""},
      {K::kNotTaken, "WSJT-X (Id WSJT-X) did not take JO59MX: it uses JO65.",
       "Turn on \"Allow grid changes from external programs\" (AutoGrid) in its settings."},
      {K::kNotConfirmed, "WSJT-X (Id WSJT-X): JO59MX sent, not confirmed.",
       "WSJT-X says nothing when \"Accept UDP requests\" is off in its settings."},
      {K::kEndedByKey, "A key ended the wait: WSJT-X has not confirmed JO59MX.", ""},
      {K::kNobodyHeard, "No WSJT-X heard at 127.0.0.1:2237 within 20 s (its UDP Server setting).",
       ""},
      {K::kClientClosed, "WSJT-X (Id WSJT-X) closed before it took JO59MX.", ""},
  };
  for (const Case& c : cases) {
    K outcome;
    outcome.kind = c.kind;
    outcome.id = "WSJT-X";
    outcome.grid = "JO65";
    std::string second = "untouched";
    const std::string first = fixloc::HandOverText(outcome, "JO59MX", "127.0.0.1:2237", &second);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second) << c.first;
    EXPECT_LE(first.size(), 80u);
    EXPECT_LE(second.size(), 80u);
  }
}

// Any local process can send a Heartbeat: its Id reaches the screen escaped and cut, whatever
// it holds (a BEL beeps a tenth of a second on the screen, a line end forges a line).
TEST_F(HandOver, AnIdIsShownEscapedAndCutInEveryOutcome) {
  using K = fixloc::HandOverOutcome;
  std::string wild = "WSJT-X\a\a\r\nfixloc: forged";
  for (int c = 1; c < 0x20; ++c)
    wild += static_cast<char>(c);
  wild += "\x7f\xc2\x9b" + std::string(60000, '\a');
  K outcome;
  outcome.id = wild;
  outcome.kind = K::kTaken;
  EXPECT_EQ(fixloc::HandOverText(outcome, "JO59MX", "127.0.0.1:2237"),
            "WSJT-X (Id WSJT-X\\a\\a\\r\\nfixloc:...) now uses JO59MX");
  outcome.grid = wild;
  for (const K::Kind kind : {K::kTaken, K::kNotTaken, K::kNotConfirmed, K::kEndedByKey,
                             K::kNobodyHeard, K::kClientClosed, K::kCannotListen, K::kCannotSend}) {
    outcome.kind = kind;
    std::string second;
    const std::string first = fixloc::HandOverText(outcome, "JO59MX", "127.0.0.1:2237", &second);
    EXPECT_TRUE(testsupport::IsScreenLine(first));
    EXPECT_TRUE(testsupport::IsScreenLine(second));
  }
}

}  // namespace
