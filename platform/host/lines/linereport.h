// Why a COM port's line could not be had. The program shows its own message on the screen; the
// user also needs to know which device or address failed and why, so one line goes to standard
// error: "<program>: <what>: <reason>".
#pragma once

#include <string_view>

namespace pc {

void ReportLineUnavailable(std::string_view what, std::string_view reason);

}  // namespace pc
