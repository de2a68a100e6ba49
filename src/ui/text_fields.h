// One-line text fields that take a text of limited length (Qt's own limit,
// 32767 characters, unless a stored text is longer): what a field leaves out
// is told, and a stored text is shown whole.
#pragma once

#include <string>

class QApplication;
class QLineEdit;
class QString;

namespace text_fields {

// A paste, a drop or typing beyond the field's limit keeps what fits (as the
// field does) and opens a box titled `title`: "<name> holds at most <limit>
// characters: the end of the text put in was left out." One box at a time
// per field.
void tell_cut(QLineEdit* field, const QString& name, const std::string& title);

// Makes every line edit the application shows tell its cuts (tell_cut under
// "Invalid Input") from its first show on, named after the label before it
// in its layout ("The text" without one); a field whose own code called
// tell_cut keeps that name and title.
void tell_every_cut(QApplication& app);

// Sets the text whole: a stored text longer than the field's limit raises
// the limit to its length, so that showing it and saving it again never
// cuts it.
void set_whole_text(QLineEdit* field, const QString& text);

} // namespace text_fields
