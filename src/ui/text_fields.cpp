#include "ui/text_fields.h"

#include "ui/query_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QValidator>

#include <optional>

namespace text_fields {

namespace {
constexpr const char* kNoticeOpen = "cut_notice_open";
constexpr const char* kTold = "cut_told";
constexpr const char* kTitle = "Invalid Input";

// The text of the label just before `field` in `layout` or a layout within;
// none when the field is not in it, an empty text when no label stands before it.
std::optional<QString> label_before(const QLayout* layout, const QWidget* field)
{
    const QWidget* before = nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == field) {
            const auto* label = qobject_cast<const QLabel*>(before);
            return label && !Qt::mightBeRichText(label->text()) ? label->text() : QString();
        }
        if (item->widget())
            before = item->widget();
        else if (item->layout())
            if (auto found = label_before(item->layout(), field))
                return found;
    }
    return std::nullopt;
}

// The field's name: its label without the colon, else "The text".
QString name_of(const QLineEdit* field)
{
    QString name;
    if (const QWidget* parent = field->parentWidget(); parent && parent->layout())
        name = label_before(parent->layout(), field).value_or(QString());
    name = name.trimmed();
    while (name.endsWith(u':'))
        name.chop(1);
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("The text") : name;
}

// Tells the cuts of every line edit when it is first polished, unless its
// own code told them already.
class EveryField : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            if (auto* field = qobject_cast<QLineEdit*>(watched); field && !field->property(kTold).toBool())
                tell_cut(field, name_of(field), kTitle);
        return false;
    }
};

} // namespace

void tell_cut(QLineEdit* field, const QString& name, const std::string& title)
{
    if (field->property(kTold).toBool())
        return;
    field->setProperty(kTold, true);
    QObject::connect(field, &QLineEdit::inputRejected, field, [field, name, title] {
        // a validator's refusal is no cut: only a full field left something
        // out, and only when the validator keeps what fits
        if (field->text().size() < field->maxLength() || field->property(kNoticeOpen).toBool())
            return;
        if (const QValidator* validator = field->validator()) {
            QString text = field->text();
            int at = static_cast<int>(text.size());
            if (validator->validate(text, at) == QValidator::Invalid)
                return;
        }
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

void tell_every_cut(QApplication& app)
{
    if (app.property(kTold).toBool())
        return;
    app.setProperty(kTold, true);
    app.installEventFilter(new EveryField(&app));
}

void set_whole_text(QLineEdit* field, const QString& text)
{
    if (text.size() > field->maxLength())
        field->setMaxLength(static_cast<int>(text.size()));
    field->setText(text);
}

} // namespace text_fields
