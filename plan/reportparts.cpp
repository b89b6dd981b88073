#include "plan/reportparts.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "plan/utctime.h"

namespace lunecho::plan {

std::string Text(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

double Tidy(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  return rounded == 0 ? 0 : rounded;
}

std::string Signed(double value, int decimals) {
  return Text("%+.*f", decimals, Tidy(value, decimals));
}

std::string Number(double value, int decimals) {
  return Text("%.*f", decimals, Tidy(value, decimals));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      quoted += Text("\\u%04x", static_cast<unsigned>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string TimeOrNull(const std::optional<double>& t) {
  return t ? Quoted(IsoUtc(*t)) : "null";
}

std::string Array(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i ? ", " : "") + items[i];
  return text + "]";
}

}  // namespace lunecho::plan
