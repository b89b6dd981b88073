// WSJT-X's UDP messages, from the protocol's definition: big-endian 32-bit magic 0xadbccbda,
// schema and type, the Id as a utf8 string (a 32-bit length, then the bytes; 0xffffffff is a null
// string), then the type's fields. The datagrams here are written out field by field, not made
// with the code under test.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "position/wsjtxmsg.h"

namespace {

namespace wsjtx = fixloc::wsjtx;
using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Shifts the highest byte out first, which gives network order on any host: Be(14074000, 8) is
// 0xD6C090 and becomes 00 00 00 00 00 D6 C0 90. size must be 8 at most, or the shift would pass
// the width of value.
Bytes Be(std::uint64_t value, int size) {
  Bytes b;
  for (int i = size - 1; i >= 0; --i)
    b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return b;
}
Bytes U32(std::uint32_t v) {
  return Be(v, 4);
}
Bytes U8(std::uint8_t v) {
  return Be(v, 1);
}
// The length counts bytes, not characters. Utf8("JO65") gives 00 00 00 04 4A 4F 36 35, while
// Utf8("") is four zero bytes: an empty string, not the null one in kNull.
Bytes Utf8(const std::string& text) {
  return U32(static_cast<std::uint32_t>(text.size())) + Bytes(text.begin(), text.end());
}
const Bytes kNull = {0xFF, 0xFF, 0xFF, 0xFF};
// With the default Id this is 22 bytes: three 4-byte numbers, the 4-byte length and six
// characters.
Bytes Header(std::uint32_t schema, std::uint32_t type, const Bytes& id = Utf8("WSJT-X")) {
  return U32(0xADBCCBDA) + U32(schema) + U32(type) + id;
}
// Takes bytes off the end without mending a length field, so a string can claim more than is left.
// drop must not exceed b.size(), because the unsigned subtraction would wrap to a huge size.
Bytes Cut(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Status up to and including the DE call, then the DE grid as given.
Bytes StatusTo(const Bytes& deGrid, std::uint32_t schema = 3) {
  // deGrid comes already encoded, so a row can pass kNull, nothing at all or a length that lies.
  // The first value after the header is 64 bits wide; reading it as 32 would shift all the fields
  // behind it.
  return Header(schema, 1) + Be(14074000, 8) + Utf8("FT8") + Utf8("") + Utf8("") + Utf8("FT8") +
         U8(0) + U8(0) + U8(0) + U32(1500) + U32(1500) + Utf8("N0CALL") + deGrid;
}
// The fields WSJT-X 2.6 sends after the DE grid.
Bytes StatusRest() {
  return Utf8("") + U8(0) + Utf8("") + U8(0) + U8(0) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF) +
         Utf8("Default") + Utf8("");
}

TEST(WsjtxMessages, ReadTable) {
  struct Case {
    const char* name;
    Bytes datagram;
    wsjtx::ReadResult result;
    // These defaults are expectations too: a row that stops early demands zero, an empty version
    // or no grid. Rows that must be refused stop at result, since their other fields are not
    // compared.
    std::uint32_t type = 0;
    std::uint32_t schema = 0;
    std::uint32_t maxSchema = 0;
    std::string version = "";
    std::optional<std::string> deGrid = std::nullopt;
  };
  using R = wsjtx::ReadResult;
  // A datagram too short for the header's three numbers, or with another magic, is kForeign. Once
  // those fit, a bad schema, Id or field is kMalformed, so schema 4 under the right magic is
  // malformed. Extra bytes behind the known fields are accepted.
  const Case cases[] = {
      {"heartbeat, schema 2 as WSJT-X starts", Header(2, 0) + U32(3) + Utf8("2.6.1") + Utf8(""),
       R::kMessage, 0, 2, 3, "2.6.1"},
      {"heartbeat of a sender without version fields", Header(3, 0) + U32(3), R::kMessage, 0, 3, 3},
      {"heartbeat cut inside its maximum schema", Cut(Header(3, 0) + U32(3), 2), R::kMalformed},
      {"status, all of 2.6's fields", StatusTo(Utf8("JO65")) + StatusRest(), R::kMessage, 1, 3, 0,
       "", "JO65"},
      {"status, schema 2", StatusTo(Utf8("JO59MX"), 2) + StatusRest(), R::kMessage, 1, 2, 0, "",
       "JO59MX"},
      {"status ending after the DE grid", StatusTo(Utf8("JO59MX")), R::kMessage, 1, 3, 0, "",
       "JO59MX"},
      {"status with a null DE grid", StatusTo(kNull) + StatusRest(), R::kMessage, 1, 3},
      {"status with fields of a newer version behind",
       StatusTo(Utf8("JO65")) + StatusRest() + U32(7), R::kMessage, 1, 3, 0, "", "JO65"},
      {"status cut inside the DE grid", Cut(StatusTo(Utf8("JO59MX")), 3), R::kMalformed},
      {"status cut before the DE grid", StatusTo({}), R::kMalformed},
      {"string longer than the datagram", StatusTo(U32(0x7FFFFFFF) + Utf8("JO")), R::kMalformed},
      {"close", Header(3, 6), R::kMessage, 6, 3},
      {"another type: only its header is read", Header(3, 2) + Bytes{1, 2, 3}, R::kMessage, 2, 3},
      {"null Id", Header(3, 0, kNull) + U32(3), R::kMalformed},
      {"Id cut short", Cut(Header(3, 0), 2), R::kMalformed},
      {"schema 1", Header(1, 0) + U32(3), R::kMalformed},
      {"schema 4", Header(4, 0) + U32(3), R::kMalformed},
      {"another magic number", U32(0xADBCCBDB) + U32(3) + U32(0) + Utf8("WSJT-X"), R::kForeign},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 's', 'j', 't', 'x'}, R::kForeign},
      {"shorter than a header", U32(0xADBCCBDA) + U32(3), R::kForeign},
      {"empty", Bytes{}, R::kForeign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wsjtx::Message m;
    // The marker shows that a refused datagram leaves the caller's id as it was, even where a
    // whole Id stands before the fault.
    m.id = "untouched";
    ASSERT_EQ(wsjtx::ReadMessage(c.datagram, m), c.result);
    if (c.result != R::kMessage) {
      EXPECT_EQ(m.id, "untouched");
      continue;
    }
    EXPECT_EQ(m.id, "WSJT-X");
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.schema, c.schema);
    EXPECT_EQ(m.maxSchema, c.maxSchema);
    EXPECT_EQ(m.version, c.version);
    EXPECT_EQ(m.deGrid, c.deGrid);
    if (c.type == 1 && c.deGrid) {
      EXPECT_EQ(m.deCall, "N0CALL");
    }
  }
}

TEST(WsjtxMessages, BuiltByteForByte) {
  struct Case {
    const char* name;
    Bytes built;
    Bytes expected;
  };
  const Case cases[] = {
      {"location, schema 3", wsjtx::BuildLocation(3, "WSJT-X", "JO59MX"),
       Header(3, 11) + Utf8("GRID:JO59MX")},
      {"location, schema 2", wsjtx::BuildLocation(2, "WSJT-X - IC-7300", "EM28OW"),
       Header(2, 11, Utf8("WSJT-X - IC-7300")) + Utf8("GRID:EM28OW")},
      // Never a schema WSJT-X cannot read: one it does not know opens an error box there.
      {"location, schema 9 held at 3", wsjtx::BuildLocation(9, "WSJT-X", "JO59MX"),
       Header(3, 11) + Utf8("GRID:JO59MX")},
      {"location, schema 0 raised to 2", wsjtx::BuildLocation(0, "WSJT-X", "JO59MX"),
       Header(2, 11) + Utf8("GRID:JO59MX")},
      {"replay", wsjtx::BuildReplay(2, "WSJT-X"),
       Bytes{0xAD, 0xBC, 0xCB, 0xDA, 0, 0,   0,   2,   0,   0,   0,
             7,    0,    0,    0,    6, 'W', 'S', 'J', 'T', '-', 'X'}},
      {"close", wsjtx::BuildClose(3, "WSJT-X"),
       Bytes{0xAD, 0xBC, 0xCB, 0xDA, 0, 0,   0,   3,   0,   0,   0,
             6,    0,    0,    0,    6, 'W', 'S', 'J', 'T', '-', 'X'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.expected);
  }
}

// A Heartbeat is answered in the lower of its maximum schema and 3: a maximum of 9 gives 3, and 2
// gives 2 though the message itself came in 3. A Status carries no maximum, so its own schema is
// taken.
TEST(WsjtxMessages, AnswerSchemaIsTheHighestBothRead) {
  struct Case {
    Bytes datagram;
    std::uint32_t schema;
  };
  const Case cases[] = {
      {Header(2, 0) + U32(3), 3},  // a Heartbeat names what it reads
      {Header(3, 0) + U32(2), 2},
      {Header(2, 0) + U32(9), 3},      // a newer WSJT-X still gets one fixloc writes
      {StatusTo(Utf8("JO65"), 2), 2},  // a Status only says what it is in
      {StatusTo(Utf8("JO65"), 3), 3},
  };
  for (const Case& c : cases) {
    wsjtx::Message m;
    ASSERT_EQ(wsjtx::ReadMessage(c.datagram, m), wsjtx::ReadResult::kMessage);
    EXPECT_EQ(wsjtx::AnswerSchema(m), c.schema) << "type " << m.type << " schema " << m.schema;
  }
}

}  // namespace
