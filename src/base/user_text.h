// A user's text (typed, pasted, read from a file or sent by a tablet) set
// into a message the program writes around it, or shown on one line.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// The text as a view of one line shows it (a list line, a title, a file's
// name, the text export): each control character of C0 and DEL as its sign
// of the Control Pictures block ("\n" as U+240A, a tab as U+2409, DEL as
// U+2421), a line or paragraph separator (U+0085, U+2028, U+2029) as
// U+2424, any other control of C1 (U+0080..U+009F) as U+2426, marks beyond kMostMarks on one base dropped. Bytes that are no
// UTF-8 pass as they are.
std::string one_line(std::string_view text);

// The text as a field that edits it shows it: each control character and
// line separator as its sign (as one_line), every other character kept,
// marks too. Bytes that are no UTF-8 pass as they are.
std::string with_signs(std::string_view text);

// What a field that showed with_signs(loaded) and holds `typed` now gives:
// `loaded` byte for byte when it was not edited; else the typed text with
// its unedited start and end as they were loaded and each sign in the
// edited part the control it stood for there (in their order), so that no
// control becomes its sign. A sign the user typed stays a sign.
std::string typed_over_signs(std::string_view loaded, std::string_view typed);

// The text as one cell of a line in a file (the text export), where no
// character of it may be lost: each control character and line separator
// as its sign (as one_line), every other character kept, marks too, and its
// direction closed within the cell: FSI before and PDI after it when it
// needs them (as isolated), each isolate it opens closed, and a PDI of its
// own that closes none given an isolate to close, so what follows the cell
// on its line is never reordered. Bytes that are no UTF-8 pass as they are.
std::string file_cell(std::string_view text);

// How many characters of the text one_line, with_signs and file_cell show
// as their signs.
std::size_t signs_in(std::string_view text);

// The character cells the text takes on one line (one_line) in a
// fixed-width font, counted by grapheme cluster (a letter with all its
// marks is one): two for a wide one (East Asian wide or full-width, an
// emoji shown as a picture), none for one of format characters only (a
// direction control, a joiner), one for any other (a control's sign too).
std::size_t cells(std::string_view text);

// The same up to `most`: a long text is only looked at as far as a line of
// `most` cells reaches (128 bytes of its line a cell), and one that goes on
// past that counts as `most`. What a column's width is judged by.
std::size_t cells(std::string_view text, std::size_t most);

// A user's text set among the program's words on one line (a list item
// that names a location, a field's value in a confirmation): on one line
// (one_line) and isolated, so neither a control character nor a direction
// of its own reaches the words around it.
std::string in_line(std::string_view text);

// A user's texts (a station and its location, the parts of a log's
// details) joined by the program's words `between`, each set in on its own
// by `each` (in_line for a view, file_cell for a file) and the empty ones
// left out, so a direction of one reaches neither the next nor the words.
// A view sets the whole on its line as any text (cell, in_line).
std::string joined(std::initializer_list<std::string_view> texts, std::string_view between,
                   std::string (*each)(std::string_view) = in_line);

// The same with the first text always set in, empty or not, and each of
// the others after `between` when it is not empty (a station, then its
// location: ", Here" for a log that names no station).
std::string joined_to_first(std::string_view first, std::initializer_list<std::string_view> rest,
                            std::string_view between, std::string (*each)(std::string_view) = in_line);

// The text on one line (one_line), isolated, and when it has more than
// `clusters` grapheme clusters its first ones that leave room for "…", the
// white space at their end dropped (any of Unicode's: NBSP, U+3000 too),
// with the "…" after the isolate.
std::string shortened(std::string_view text, std::size_t clusters);

// The first `clusters` grapheme clusters (characters as they are drawn, a
// letter with its marks one) of the text on one line (one_line).
std::string first_characters(std::string_view text, std::size_t clusters);

// The text's first whole grapheme clusters that take `bytes` bytes at
// most: a cut to a length in bytes (a file name's) that never parts a
// letter from its marks. The text is taken as it is.
std::string_view whole_clusters(std::string_view text, std::size_t bytes);

// The text with its middle left out where it is longer than a view shows
// of it whole (a tooltip, which shows its start and its end): its first
// whole grapheme clusters within `bytes` bytes, "…", and its last whole
// clusters within `bytes` bytes; the text itself when it has at most
// 2 * bytes + 3. Only those ends are looked at: the last clusters are
// segmented from a boundary that needs nothing before it (around a
// control, between plain characters), looked for at most `bytes` before
// them, else those after the first such boundary within them; none when
// the end is one run of joined or paired characters, never cut.
std::string ends(std::string_view text, std::size_t bytes);

// The text as a column of at least `width` cells, aligned to its right: on
// one line, isolated, blanks before it; never cut.
std::string right_aligned(std::string_view text, std::size_t width);

// The same aligned to its left: blanks after it; never cut.
std::string left_aligned(std::string_view text, std::size_t width);

// How cell() cuts a text that takes more cells than its column: with "…"
// after what stays, or at the column's end with no sign.
enum class Cut { ellipsis, plain };

// The text as a column of `width` cells: on one line (one_line), isolated,
// and when it takes more cells its first whole grapheme clusters that leave
// room for "…" and the "…" after the isolate (Cut::plain: the clusters that
// fit, no "…"); padded with blanks to the width.
std::string cell(std::string_view text, std::size_t width, Cut cut = Cut::ellipsis);

// How many texts of a list a message names (listed), and the characters
// it shows of each: a list is told as far as a person reads it.
inline constexpr std::size_t kMostListed = 10;
inline constexpr std::size_t kListedClusters = 80;

// A list of a user's texts in a message: the first kMostListed of them,
// each on a line of its own (a line break before each) and shortened to
// kListedClusters (shortened), then "… and N more" on a line when there
// are more. Nothing for an empty list.
std::string listed(const std::vector<std::string>& texts);

// What cuts a text to a line of a few cells or clusters (cell, shortened,
// first_characters, whole_clusters, the padding of the aligned columns)
// looks at of a long text: as far as those reach with a margin (128 bytes
// of its line a cell and two cells more, the text read at most 64 times as
// far past marks the line drops), never the rest, and only whole grapheme
// clusters of it are kept.

// A text to be joined with others into a cell of `width` cells: the text
// when it is short, else the first whole grapheme clusters of its line
// (one_line) as far as cell() looks and "…" after them, so that the cell
// of the joined texts is cut as one of the whole texts and nothing of it
// grows with a long one.
std::string cell_start(std::string_view text, std::size_t width);

namespace detail {
// The bytes of text handed to the grapheme cluster segmentation so far in
// this process (tests).
std::size_t bytes_segmented();
// The bytes of text read character by character so far in this process:
// signs put in, isolates judged and set (tests).
std::size_t bytes_read();
} // namespace detail

} // namespace user_text
