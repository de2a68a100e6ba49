#include "ui/text_fields.h"

#include "ui/query_dialog.h"

#include <QLineEdit>
#include <QPointer>

namespace text_fields {

namespace {
constexpr const char* kNoticeOpen = "cut_notice_open";
} // namespace

void tell_cut(QLineEdit* field, const QString& name, const std::string& title)
{
    QObject::connect(field, &QLineEdit::inputRejected, field, [field, name, title] {
        if (field->property(kNoticeOpen).toBool())
            return;
        field->setProperty(kNoticeOpen, true);
        QPointer<QLineEdit> guard(field);
        query_dialog::dialog_ok(title,
                                QString("%1 holds at most %2 characters: the end of the text put in was left out.")
                                    .arg(name)
                                    .arg(field->maxLength())
                                    .toStdString(),
                                [guard] {
                                    if (guard)
                                        guard->setProperty(kNoticeOpen, false);
                                });
    });
}

void set_whole_text(QLineEdit* field, const QString& text)
{
    if (text.size() > field->maxLength())
        field->setMaxLength(static_cast<int>(text.size()));
    field->setText(text);
}

} // namespace text_fields
