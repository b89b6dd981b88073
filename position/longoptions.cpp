#include "position/longoptions.h"

#include <algorithm>
#include <string_view>

#include "platform/machine/showntext.h"
#include "position/handover.h"
#include "position/js8call.h"

namespace fixloc {

LongOptionSet LongOptions;

namespace {

// --NAME or --NAME=VALUE: true when the parameter is that option; value keeps what follows "=".
bool IsOption(std::string_view text, std::string_view name, std::string& value) {
  if (!text.starts_with("--") || text.substr(2, name.size()) != name)
    return false;
  const std::string_view rest = text.substr(2 + name.size());
  if (rest.empty())
    return true;
  if (rest.front() != '=')
    return false;
  value = rest.substr(1);
  return true;
}

std::string Chosen(const std::string& given, const char* setting, const char* fallback) {
  if (!given.empty())
    return given;
  if (setting != nullptr && *setting != '\0')
    return setting;
  return fallback;
}

}  // namespace

LongOptionSet TakeLongOptions(std::vector<std::string>& parameters, const char* wsjtxSetting,
                              const char* js8callSetting) {
  LongOptionSet options;
  std::string wsjtx;
  std::string js8call;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& p = parameters[i];
    std::string value;
    if (p == "--json") {
      options.Json = true;
    } else if (IsOption(p, "wsjtx", value)) {
      options.Wsjtx = true;
      wsjtx = value;
    } else if (IsOption(p, "js8call", value)) {
      options.Js8Call = true;
      js8call = value;
    } else if (IsOption(p, "grid-chars", value)) {
      // Its number stands after "=" or as the next parameter.
      if (p.find('=') == std::string::npos && i + 1 < parameters.size())
        value = parameters[++i];
      if (value == "4" || value == "6" || value == "8" || value == "10")
        options.GridChars = std::stoi(value);
      else
        options.GridCharsProblem = "--grid-chars takes 4, 6, 8 or 10, not \"" +
                                   pc::ShownText(value, 20) + "\": 6 characters are used";
    } else {
      kept.push_back(p);
    }
  }
  parameters = std::move(kept);
  options.WsjtxAddress = Chosen(wsjtx, wsjtxSetting, DefaultWsjtxAddress);
  options.Js8CallAddress = Chosen(js8call, js8callSetting, DefaultJs8CallAddress);
  return options;
}

}  // namespace fixloc
