// JS8Call's API messages: lines as Debian's JS8Call 2.2 sends them, and the ways a line is not one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "position/js8callmsg.h"

namespace {

namespace j = fixloc::js8call;

TEST(Js8CallMessages, ReadTable) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    const char* type = "";
    const char* value = "";
    std::optional<std::int64_t> id = std::nullopt;
  };
  const Case cases[] = {
      {"its answer", R"({"params":{"_ID":29472442},"type":"STATION.GRID","value":"EM28OW"})", true,
       "STATION.GRID", "EM28OW", 29472442},
      {"its own status, _ID a string",
       R"({"params":{"DIAL":14078000,"FREQ":14079500,"OFFSET":1500,"SELECTED":"","SPEED":1,"_ID":"299821615510"},"type":"STATION.STATUS","value":""})",
       true, "STATION.STATUS", "", 299821615510},
      {"a negative _ID", R"({"params":{"BAND":"20m","_ID":-1},"type":"RIG.FREQ","value":""})", true,
       "RIG.FREQ", "", -1},
      {"an escaped control character in the value",
       R"({"params":{"_ID":7},"type":"STATION.GRID","value":"EM28\u0007OW"})", true, "STATION.GRID",
       "EM28\aOW", 7},
      {"escapes and a pair of surrogates",
       R"({"type":"RX.ACTIVITY","value":"a\"b\\c\/d\n\ud83d\ude00 \u00e9"})", true, "RX.ACTIVITY",
       "a\"b\\c/d\n\xF0\x9F\x98\x80 \xC3\xA9"},
      {"spaces, nested values and members in any order",
       " { \"value\" : \"JO62\" , \"x\" : [1, 2.5e3, true, false, null, {\"y\": []}], \"type\": "
       "\"STATION.GRID\", \"params\": {\"_ID\": 12, \"z\": {}} } ",
       true, "STATION.GRID", "JO62", 12},
      {"a fraction is no _ID", R"({"type":"T","params":{"_ID":1.5}})", true, "T", "", std::nullopt},
      {"a value that is not a string is not kept", R"({"type":"T","value":5})", true, "T", ""},
      {"an empty object", "{}", true},
      {"not JSON", "garbage", false},
      {"API.ERROR's own",
       R"x({"params":{"_ID":"1"},"type":"API.ERROR","value":"Invalid JSON (unparsable)"})x", true,
       "API.ERROR", "Invalid JSON (unparsable)", 1},
      {"an array", "[1,2]", false},
      {"cut short", R"({"type":"STATION.GRID","value":"EM2)", false},
      {"a member without value", R"({"type":})", false},
      {"more after the object", R"({"type":"T"} x)", false},
      {"two objects", R"({"type":"T"}{"type":"U"})", false},
      {"a raw control character in a string", "{\"type\":\"T\x01\"}", false},
      {"a number with a leading zero", R"({"type":"T","n":01})", false},
      {"a bad escape", R"({"type":"\q"})", false},
      {"nested deeper than any message",
       "{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    j::Message m;
    m.type = "untouched";
    ASSERT_EQ(j::ReadMessage(c.line, m), c.ok);
    if (!c.ok) {
      EXPECT_EQ(m.type, "untouched");
      continue;
    }
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.value, c.value);
    EXPECT_EQ(m.id, c.id);
  }
}

TEST(Js8CallMessages, TheRequestByteForByte) {
  EXPECT_EQ(j::BuildSetGrid("EM28OW", 29472442),
            "{\"type\":\"STATION.SET_GRID\",\"value\":\"EM28OW\",\"params\":{\"_ID\":29472442}}\n");
  EXPECT_EQ(j::BuildSetGrid("em28ow61", 1),
            "{\"type\":\"STATION.SET_GRID\",\"value\":\"em28ow61\",\"params\":{\"_ID\":1}}\n");
  // Nothing but a locator's letters and digits goes into the line.
  EXPECT_EQ(j::BuildSetGrid("EM\"28\n}", 1),
            "{\"type\":\"STATION.SET_GRID\",\"value\":\"EM28\",\"params\":{\"_ID\":1}}\n");
}

}  // namespace
