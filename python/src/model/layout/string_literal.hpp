#pragma once
// A user's text as a quoted literal inside an error message, so that blanks,
// quotes and control characters in a bad option stay visible.

#include <string>
#include <string_view>

namespace velmir::py {

// Inside double quotes; a backslash before '"' and '\'; \t, \n, \r, \0 and \u{..}
// (hex) for the other control characters, C1 included. Valid UTF-8 is assumed.
std::string string_literal(std::string_view text);

}  // namespace velmir::py
