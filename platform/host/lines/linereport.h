// Why a COM port's line could not be had. The program shows its own message on the screen; the
// user also needs to know which device or address failed and why, so one line goes to standard
// error: "<program>: <what>: <reason>".
#pragma once

#include <cstddef>
#include <string_view>

namespace pc {

// `what` ("cannot open /dev/ttyUSB0") is shown escaped and cut to kShownLineNameLimit characters
// (pc::ShownText); `reason` is written as it is: its maker shows what it quotes from outside.
inline constexpr std::size_t kShownLineNameLimit = 200;
void ReportLineUnavailable(std::string_view what, std::string_view reason);

}  // namespace pc
