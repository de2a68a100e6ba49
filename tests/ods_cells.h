// Reads back the table of a content.xml the log export wrote: column
// widths and cells (a number cell as its office:value, a text cell as the
// text its paragraphs stand for, one line each), or why the XML does not
// parse.
#pragma once

#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ods_cells {

struct Table {
    std::vector<std::string> column_widths;  // "3.69cm", in column order
    std::vector<std::vector<std::string>> rows;
    std::vector<std::vector<bool>> numbers;  // whether a cell is a number cell
    std::string error;                       // empty when the XML parsed
};

inline Table read(std::string_view content)
{
    Table table;
    QXmlStreamReader xml(QByteArray(content.data(), static_cast<qsizetype>(content.size())));
    std::map<QString, std::string> widths;
    QString style;
    bool in_paragraph = false;
    std::string* cell = nullptr;
    int paragraphs = 0;  // of the cell so far
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        const QString name = xml.qualifiedName().toString();
        const auto attribute = [&](const char* key) { return xml.attributes().value(QString(key)).toString(); };
        if (token == QXmlStreamReader::StartElement) {
            if (name == "style:style") {
                style = attribute("style:name");
            } else if (name == "style:table-column-properties") {
                widths[style] = attribute("style:column-width").toStdString();
            } else if (name == "table:table-column") {
                table.column_widths.push_back(widths[attribute("table:style-name")]);
            } else if (name == "table:table-row") {
                table.rows.emplace_back();
                table.numbers.emplace_back();
            } else if (name == "table:table-cell" && !table.rows.empty()) {
                const bool number = attribute("office:value-type") == "float";
                table.rows.back().push_back(number ? attribute("office:value").toStdString() : std::string());
                table.numbers.back().push_back(number);
                cell = &table.rows.back().back();
                paragraphs = 0;
            } else if (name == "text:p") {
                if (cell && paragraphs++ > 0)
                    *cell += '\n';
                in_paragraph = true;
            } else if (in_paragraph && cell && name == "text:s") {
                const QString count = attribute("text:c");
                cell->append(count.isEmpty() ? 1 : static_cast<std::size_t>(count.toInt()), ' ');
            } else if (in_paragraph && cell && name == "text:tab") {
                *cell += '\t';
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (name == "text:p")
                in_paragraph = false;
            else if (name == "table:table-cell")
                cell = nullptr;
        } else if (token == QXmlStreamReader::Characters && in_paragraph && cell) {
            *cell += xml.text().toString().toStdString();
        }
    }
    if (xml.hasError())
        table.error = xml.errorString().toStdString();
    return table;
}

} // namespace ods_cells
