// WSJT-X's UDP message protocol, as far as fixloc speaks it: the messages a WSJT-X sends its UDP
// server (Heartbeat, Status, Close) read, and the ones fixloc sends back (Location, Replay, Close)
// built.
//
// Every message is big-endian: the magic number, the schema number, the message type, the
// sender's Id, then the type's fields. A string ("utf8") is a 32-bit length and that many bytes;
// the length 0xffffffff is a null string. Schemas 2 and 3 encode these fields alike; WSJT-X 2.x
// starts with schema 2 and names the highest it reads in its Heartbeat. Newer versions add fields
// at the end of a message, so a message may be longer than the fields known here, and an older
// one may end after any field beyond the ones a reader needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fixloc::wsjtx {

inline constexpr std::uint32_t kMagic = 0xADBCCBDA;
inline constexpr std::uint32_t kLowestSchema = 2;
inline constexpr std::uint32_t kHighestSchema = 3;

enum MessageType : std::uint32_t {
  kHeartbeat = 0,
  kStatus = 1,
  kClose = 6,
  kReplay = 7,
  kLocation = 11,
};

// A message read from a datagram.
struct Message {
  std::uint32_t schema = 0;
  std::uint32_t type = 0;
  std::string id;
  // Heartbeat: the highest schema the sender reads, its version and revision ("" when absent).
  std::uint32_t maxSchema = 0;
  std::string version;
  std::string revision;
  // Status: the station's own call and grid (std::nullopt for a null string).
  std::optional<std::string> deCall;
  std::optional<std::string> deGrid;
};

enum class ReadResult {
  kMessage,    // a Heartbeat, Status or Close, or another type with a well-formed header
  kForeign,    // not this protocol: too short for a header, or another magic number
  kMalformed,  // this protocol, but a schema fixloc does not read, a field cut short or a null Id
};

// Reads a datagram. Only kMessage fills `message`; a message of a type other than the three is
// read as far as its header (its fields are not looked at).
ReadResult ReadMessage(std::span<const std::uint8_t> datagram, Message& message);

// The schema to answer a client in: the highest both sides read (a Heartbeat's maxSchema), or the
// one its message came in when it has not said; never outside kLowestSchema..kHighestSchema.
std::uint32_t AnswerSchema(const Message& fromClient);

// Location (type 11) for client `id`: "GRID:" and the locator, as WSJT-X takes a grid.
std::vector<std::uint8_t> BuildLocation(std::uint32_t schema, std::string_view id,
                                        std::string_view locator);
// Replay (type 7) for client `id`: WSJT-X sends its decodes again and then a Status, so that a
// server learns its state (its grid among it) without waiting for a change. It answers one with
// "Accept UDP requests" on only, as it takes a Location.
std::vector<std::uint8_t> BuildReplay(std::uint32_t schema, std::string_view id);
// Close (type 6) for client `id`: WSJT-X ends when it accepts requests over UDP.
std::vector<std::uint8_t> BuildClose(std::uint32_t schema, std::string_view id);

}  // namespace fixloc::wsjtx
