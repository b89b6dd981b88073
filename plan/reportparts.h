// The pieces the plan's reports are written with: numbers as text, and JSON written in order.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lunecho::plan {

__attribute__((format(printf, 1, 2))) std::string Text(const char* format, ...);
// Rounded to the decimals shown; -0.0 prints as 0.
double Tidy(double value, int decimals);
std::string Signed(double value, int decimals);

// ---- JSON ----
std::string Number(double value, int decimals);
std::string Quoted(const std::string& text);
std::string TimeOrNull(const std::optional<double>& t);
inline const char* Bool(bool value) {
  return value ? "true" : "false";
}

// A JSON object written member by member, in order.
class Object {
 public:
  Object& Add(const char* key, const std::string& value) {
    Member(key) += value;
    return *this;
  }
  // The text with the member's key written, for its value to be written in place (a long array
  // is then not held twice).
  std::string& Member(const char* key) {
    text_ += text_.empty() ? "{" : ", ";
    text_ += Quoted(key);
    return text_ += ": ";
  }
  std::string Done() const& { return text_.empty() ? "{}" : text_ + "}"; }
  std::string Done() && { return text_.empty() ? "{}" : std::move(text_ += "}"); }

 private:
  std::string text_;
};

std::string Array(const std::vector<std::string>& items);

}  // namespace lunecho::plan
