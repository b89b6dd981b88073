// Reading and building JS8Call's API messages.
#include "position/js8callmsg.h"

#include <charconv>

namespace fixloc::js8call {

namespace {

constexpr int kMaxDepth = 16;

// A JSON reader over one line: each Parse function reads one value from `at` and moves past it,
// false when the text is not JSON there.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() {
    Space();
    return at_ == text_.size();
  }
  bool Object(Message* top, int depth);
  bool Value(int depth) {
    Space();
    if (at_ >= text_.size())
      return false;
    switch (text_[at_]) {
      case '{':
        return Object(nullptr, depth);
      case '[':
        return Array(depth);
      case '"': {
        std::string ignored;
        return String(ignored);
      }
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number(nullptr);
    }
  }
  bool String(std::string& out);
  // An integer's value when it is one that fits; a fraction or an exponent is read but gives none.
  bool Number(std::optional<std::int64_t>* integer);

 private:
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word)
      return false;
    at_ += word.size();
    return true;
  }
  bool Array(int depth) {
    if (depth >= kMaxDepth || !Take('['))
      return false;
    if (Take(']'))
      return true;
    do {
      if (!Value(depth + 1))
        return false;
    } while (Take(','));
    return Take(']');
  }
  bool Hex4(std::uint32_t& value) {
    if (text_.size() - at_ < 4)
      return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0)
        return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }
  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool Reader::String(std::string& out) {
  if (!Take('"'))
    return false;
  out.clear();
  while (at_ < text_.size()) {
    const char c = text_[at_++];
    if (c == '"')
      return true;
    if (static_cast<unsigned char>(c) < 0x20)
      return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at_ >= text_.size())
      return false;
    const char e = text_[at_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (!Hex4(code))
          return false;
        // A pair of surrogates is one character; a lone one stands for the replacement mark.
        if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
          at_ += 2;
          std::uint32_t low = 0;
          if (!Hex4(low))
            return false;
          code = low >= 0xDC00 && low < 0xE000 ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
                                               : 0xFFFD;
        } else if (code >= 0xD800 && code < 0xE000) {
          code = 0xFFFD;
        }
        AppendUtf8(out, code);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Reader::Number(std::optional<std::int64_t>* integer) {
  Space();
  const std::size_t start = at_;
  if (at_ < text_.size() && text_[at_] == '-')
    ++at_;
  const std::size_t digits = at_;
  while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
    ++at_;
  if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1))
    return false;
  bool whole = true;
  if (at_ < text_.size() && text_[at_] == '.') {
    whole = false;
    const std::size_t fraction = ++at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
      ++at_;
    if (at_ == fraction)
      return false;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    whole = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
      ++at_;
    const std::size_t exponent = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
      ++at_;
    if (at_ == exponent)
      return false;
  }
  if (integer != nullptr && whole) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    if (error == std::errc{} && end == text_.data() + at_)
      *integer = value;
  }
  return true;
}

// An object; for the message itself (top), its type, value and params' _ID are kept.
bool Reader::Object(Message* top, int depth) {
  if (depth >= kMaxDepth || !Take('{'))
    return false;
  if (Take('}'))
    return true;
  do {
    std::string key;
    if (!String(key) || !Take(':'))
      return false;
    Space();
    const bool isString = at_ < text_.size() && text_[at_] == '"';
    if (top != nullptr && (key == "type" || key == "value") && isString) {
      if (!String(key == "type" ? top->type : top->value))
        return false;
    } else if (top != nullptr && key == "params" && at_ < text_.size() && text_[at_] == '{') {
      // Its _ID, as a number or a string of one.
      Message params;
      if (!Object(&params, depth + 1))
        return false;
      top->id = params.id;
    } else if (top != nullptr && key == "_ID") {
      std::string text;
      std::optional<std::int64_t> id;
      if (isString) {
        if (!String(text))
          return false;
        Reader number(text);
        if (number.Number(&id) && number.AtEnd())
          top->id = id;
      } else if (at_ < text_.size() &&
                 (text_[at_] == '-' || (text_[at_] >= '0' && text_[at_] <= '9'))) {
        if (!Number(&id))
          return false;
        top->id = id;
      } else if (!Value(depth + 1)) {
        return false;
      }
    } else if (!Value(depth + 1)) {
      return false;
    }
  } while (Take(','));
  return Take('}');
}

}  // namespace

std::string BuildSetGrid(std::string_view grid, std::int64_t id) {
  std::string line = "{\"type\":\"";
  line += kSetGrid;
  line += "\",\"value\":\"";
  // A locator is letters and digits; anything else is left out rather than sent raw.
  for (const char c : grid)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      line += c;
  line += "\",\"params\":{\"_ID\":" + std::to_string(id) + "}}\n";
  return line;
}

bool ReadMessage(std::string_view line, Message& message) {
  Reader in(line);
  Message m;
  if (!in.Object(&m, 0) || !in.AtEnd())
    return false;
  message = std::move(m);
  return true;
}

}  // namespace fixloc::js8call
