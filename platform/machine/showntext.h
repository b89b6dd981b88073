// Text from outside (a receiver, a peer program, a file, a name) as it may be shown on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// How long a piece of outside text is shown at most, unless a caller has a reason of its own.
inline constexpr std::size_t kShownTextLimit = 80;

// The text with nothing a terminal would act on: C0 controls as \a \b \t \n \v \f \r \e or \xNN,
// DEL as \x7f, C1 controls written in UTF-8 as \u0080..\u009f, a byte that is not part of valid
// UTF-8 as \xNN (a terminal in an 8-bit mode takes 0x80..0x9f for C1), and the backslash as \\, so
// that what is shown reads back unambiguously. Other UTF-8 passes as it is. When the shown text
// would be longer than `limit` characters it is cut at a whole character or escape and ends in
// "...".
std::string ShownText(std::string_view text, std::size_t limit = kShownTextLimit);

}  // namespace pc
