// A user's text (typed, pasted, read from a file or sent by a tablet) set
// into a message the program writes around it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace user_text {

// The most combining marks (non-spacing and enclosing) kept on one base
// character: more than the orthographies stack on one letter; further ones
// would only draw over the lines around.
inline constexpr std::size_t kMostMarks = 4;

// The text as a bidi isolate, FSI (U+2068) before and PDI (U+2069) after it,
// when it holds a right-to-left letter, an Arabic digit or a direction
// control: they then act within it only, so the message around is never
// reordered. A text left to right throughout is left as it is. Isolates the
// text opens and does not close are closed before the final PDI, a PDI it
// has no isolate for is dropped, and a line break ends the isolate and
// begins a new one (a paragraph ends every isolate). Marks beyond kMostMarks
// on one base are dropped. Bytes that are no UTF-8 pass as they are.
std::string isolated(std::string_view text);

// The isolated text in double quotes: "\"" + isolated(text) + "\"".
std::string quoted(std::string_view text);

// The character cells the text takes in a fixed-width font, counted by
// grapheme cluster (a letter with all its marks is one): two for a wide one
// (East Asian wide or full-width, an emoji shown as a picture), none for one
// of format characters only (a direction control, a joiner), one for any
// other.
std::size_t cells(std::string_view text);

// The text as a column of `width` cells: isolated, and when it takes more
// cells its first whole grapheme clusters that leave room for "…" and the
// "…" after the isolate; padded with blanks to the width.
std::string cell(std::string_view text, std::size_t width);

} // namespace user_text
