/*
 * Builds the popup that pairs another device: it asks the remote host for the links and the
 * fingerprint, draws each link as a QR code and sets the two steps side by side. show_dialog gets
 * the pairing information first and, when that fails with one of the two errors it catches, shows
 * a message in place of the popup. The same information feeds the codes and the text for the
 * clipboard, so one popup speaks of one token. A new token closes the popup and runs show_dialog
 * again, as the codes on screen are not redrawn in place.
 */
#include "remote/dialog_remote_pairing.h"

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace dialog_remote_pairing {

namespace {

// Two codes of 220 dp and the 16 dp between the columns take 456 of the 640 dp in width; the rest
// goes to margins and stretch.
const QSize POPUP_SIZE_DP{640, 480};

QLabel* line_label(const QString& text)
{
    auto* label = gui::plain_label(text);
    // The fixed height keeps the lines of both columns level, however far a text wraps.
    label->setFixedHeight(gui::dp(40));
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

// Takes a guarded pointer because the popup may be closed and deleted while the question about the
// new token is still open; one already gone is skipped.
void renew(QPointer<gui::Popup> popup)
{
    // The old popup goes first, since its codes and its copied text carry the token about to be
    // replaced.
    if (popup)
        popup->dismiss();
    // A failed save does not end the renewal. Its reason is kept until the new popup has been
    // opened, and the message follows after it.
    std::string unsaved;
    try {
        remote_host::renew_token();
    } catch (const std::system_error& e) {
        unsaved = e.what();
    }
    show_dialog();
    if (!unsaved.empty())
        query_dialog::dialog_ok("New Token",
                                "The new token could not be saved:\n" + unsaved + "\nIt works until Ostrela is closed.");
}

} // namespace

// Version 0 lets the library pick the smallest symbol that holds the text, so the size of the
// image depends on the length of the text. The caller scales it.
QImage qr_image(const std::string& text)
{
    // The symbol belongs to the library and must go back through QRcode_free; the deleter does
    // that on each way out, exceptions included.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    // The library gives null when the text is too long for a code or memory runs out.
    if (!code)
        throw std::runtime_error("the QR code of a pairing link could not be made");
    const int modules = code->width;
    // The quiet zone counts on both sides: the smallest symbol has 21 modules, which gives (21 +
    // 6) * 8 = 216 pixels.
    const int side = (modules + 2 * QR_QUIET_MODULES) * QR_MODULE_PIXELS;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The data holds one byte per module, row by row. The lowest bit says black; the other bits
    // tell the module's part in the symbol and must be masked off.
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1)
                painter.fillRect((x + QR_QUIET_MODULES) * QR_MODULE_PIXELS, (y + QR_QUIET_MODULES) * QR_MODULE_PIXELS,
                                 QR_MODULE_PIXELS, QR_MODULE_PIXELS, Qt::black);
    return image;
}

// The column is made without a parent; it gets one when the layout it is added to is set into the
// popup's content.
QWidget* _step(const QString& title, const std::string& qr_text, const std::vector<QString>& lines)
{
    auto* column = new QWidget;
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(gui::dp(6));
    auto* heading = gui::plain_label(title);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setFixedHeight(gui::dp(24));
    box->addWidget(heading);
    auto* picture = new QLabel;
    picture->setObjectName("qr_code");
    // The size must be fixed before the picture is made, because the scaling reads it back through
    // picture->size().
    picture->setFixedSize(gui::dp(QR_SIZE_DP), gui::dp(QR_SIZE_DP));
    // nearest neighbour keeps the modules' edges sharp
    picture->setPixmap(QPixmap::fromImage(qr_image(qr_text).scaled(picture->size(), Qt::KeepAspectRatio,
                                                                   Qt::FastTransformation)));
    picture->setAlignment(Qt::AlignCenter);
    box->addWidget(picture, 0, Qt::AlignHCenter);
    for (const QString& line : lines)
        box->addWidget(line_label(line));
    // Takes up the spare height, so that heading, code and lines stay at the top in both columns.
    box->addStretch(1);
    return column;
}

// Writes both links in full, pairing token included, and the whole fingerprint, as the text is
// meant to be used on the other PC.
std::string pc_instructions(const remote_host::PairingInfo& info)
{
    const std::vector<std::string> lines{
        "Ostrela Web Interface - open Ostrela in the browser of another PC",
        "",
        "1. Once per PC: trust the Ostrela certificate",
        "   Open " + info.ca_url + " and download the certificate.",
        "   Fingerprint (SHA-256): " + info.fingerprint,
        "   - Windows (Edge, Chrome): open the downloaded file -> Install Certificate -> Current User",
        "     -> Place all certificates in the following store -> Trusted Root Certification Authorities.",
        "   - macOS (Safari, Chrome): open the downloaded file, then in Keychain Access open the",
        "     Ostrela certificate -> Trust -> When using this certificate: Always Trust.",
        "   - Firefox, if it still warns: Settings -> Privacy & Security -> View Certificates",
        "     -> Authorities -> Import, tick \"Trust this CA to identify websites\".",
        "   Then restart the browser.",
        "",
        "2. Open the remote",
        "   " + info.browser_url,
        "   This link pairs the PC; it then keeps a key of its own.",
        "   Keep the link private - it pairs any device that opens it, until a new token",
        "   is made in Ostrela (Setup -> Web Interface -> Pair a Device -> New Token).",
    };
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

void show_dialog()
{
    remote_host::PairingInfo info;
    const auto not_made = [](const std::exception& e) {
        query_dialog::dialog_ok("Web Interface", std::string("The certificates could not be made: ") + e.what());
    };
    try {
        info = remote_host::pairing_info();
    } catch (const std::system_error& e) {
        not_made(e);
        return;
    } catch (const remote_tls::CertificateError& e) {
        // an unusable certificate file is told the same way, not taken for a crash
        not_made(e);
        return;
    }
    auto* content = new QWidget;
    content->setObjectName("pairing");
    auto* box = new QVBoxLayout(content);
    box->setSpacing(gui::dp(8));
    box->setContentsMargins(gui::dp(4), gui::dp(4), gui::dp(4), gui::dp(4));
    auto* steps = new QHBoxLayout;
    steps->setSpacing(gui::dp(16));
    const QString ca_url = QString::fromStdString(info.ca_url);
    // The visible link ends before the '#', which keeps the token off the screen: "page#abc" is
    // shown as "page". Without a '#', find gives npos and the whole link stays.
    const QString browser_url = QString::fromStdString(info.browser_url.substr(0, info.browser_url.find('#')));
    // The label has room for the first 16 characters of the fingerprint; the copied instructions
    // hold all of it.
    steps->addWidget(_step("1. Once per tablet: the certificate", info.ca_url,
                           {ca_url, "fingerprint " + QString::fromStdString(info.fingerprint.substr(0, 16)) + "..."}),
                     1);
    steps->addWidget(_step("2. Open the remote", info.browser_url,
                           {browser_url, "Pairs the tablet; it then keeps a key of its own."}),
                     1);
    box->addLayout(steps, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(gui::dp(8));
    auto* copy = new QPushButton("Copy Information to Clipboard");
    auto* new_token = new QPushButton("New Token");
    auto* close = new QPushButton("Close");
    for (auto* b : {copy, new_token, close})
        b->setFixedHeight(gui::dp(40));
    buttons->addWidget(copy, 2);
    buttons->addWidget(new_token, 1);
    buttons->addWidget(close, 1);
    box->addLayout(buttons);

    auto* popup = new gui::Popup("Pair a Device", content, POPUP_SIZE_DP);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The popup deletes itself on closing. The guarded pointer then turns null, which the lambdas
    // test before they use it.
    const QPointer<gui::Popup> guarded(popup);
    // The lambda keeps its own copy of this text, so a later click needs none of this function's
    // locals.
    const std::string instructions = pc_instructions(info);
    QObject::connect(copy, &QPushButton::clicked, popup, [instructions] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(instructions));
        query_dialog::dialog_ok("Pair a Device", "The instructions and links for another PC are in the clipboard.\n"
                                                 "The link pairs any device that opens it - send it only to your "
                                                 "own PCs.");
    });
    QObject::connect(new_token, &QPushButton::clicked, popup, [guarded] {
        // Cancel carries an empty action, so the current token stays; renew runs from the second
        // choice alone.
        query_dialog::dialog_choice2("New Token",
                                     "The current pairing codes stop working.\n"
                                     "Devices already paired stay paired (see Manage Paired Devices).",
                                     {"Cancel", {}}, {"New Token", [guarded] { renew(guarded); }});
    });
    QObject::connect(close, &QPushButton::clicked, popup, [guarded] {
        if (guarded)
            guarded->dismiss();
    });
    popup->open();
}

} // namespace dialog_remote_pairing
