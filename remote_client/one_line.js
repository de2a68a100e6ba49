// A user's text as a view of one line shows it, by the PC's rule: each
// control character as its sign of the Control Pictures block ("\n" as
// U+240A, a tab as U+2409, DEL as U+2421), a line or paragraph separator as
// U+2424, any other control of C1 (U+0080..U+009F) as U+2426, marks beyond
// MOST_MARKS on one letter dropped. Imports nothing.

export const MOST_MARKS = 4;

const MARK = /^[\p{Mn}\p{Me}]$/u;
// a joiner or a direction control between marks begins no new letter
const IGNORABLE = /^\p{Default_Ignorable_Code_Point}$/u;

// A user's text set into a text that is no element of its own (a window's
// title): on one line, between FSI and PDI, so its direction reaches none
// of the words around it.
export function inLine(text) {
  return "\u2068" + oneLine(text) + "\u2069";
}

// A user's text of several lines (a note) as its lines, each then shown
// under the one-line rule: broken at each line break and line or paragraph
// separator.
export function textLines(text) {
  return String(text === undefined || text === null ? "" : text).split(/\r\n|[\n\r\u0085\u2028\u2029]/u);
}

export function oneLine(text) {
  let out = "";
  let marks = 0;
  for (const c of text === undefined || text === null ? "" : String(text)) {
    const code = c.codePointAt(0);
    if (code < 0x20 || code === 0x7f) {
      out += String.fromCodePoint(code === 0x7f ? 0x2421 : 0x2400 + code);
      marks = 0;
    } else if (code === 0x85 || code === 0x2028 || code === 0x2029) {
      out += "\u2424";
      marks = 0;
    } else if (code >= 0x80 && code <= 0x9f) {
      out += "\u2426";
      marks = 0;
    } else if (MARK.test(c)) {
      if (++marks <= MOST_MARKS) out += c;
    } else {
      if (!IGNORABLE.test(c)) marks = 0;
      out += c;
    }
  }
  return out;
}
