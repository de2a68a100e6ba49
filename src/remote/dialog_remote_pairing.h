// The popup "Pair a Device": two QR codes side by side, the certificate
// authority's plain-HTTP address and the remote's HTTPS address with the
// pairing token, the same links with instructions for another PC to copy,
// and a new token. The token is shown only inside its QR code.
#pragma once

#include "remote/remote_host.h"

#include <QImage>
#include <QString>

#include <string>
#include <vector>

class QWidget;

namespace dialog_remote_pairing {

inline constexpr int QR_SIZE_DP = 220;
// How each code is drawn: error correction level M, pixels per module and
// the quiet zone around it in modules.
inline constexpr int QR_MODULE_PIXELS = 8;
inline constexpr int QR_QUIET_MODULES = 3;

// Opens the popup; "The certificates could not be made: " and the reason
// titled "Web Interface" when the pairing information cannot be had.
void show_dialog();
// The instructions for another PC: 18 lines, each ended by a line feed.
std::string pc_instructions(const remote_host::PairingInfo& info);
// The QR code of text, black modules on white.
QImage qr_image(const std::string& text);
// One step as a column: its title, the QR code of qr_text, a label per line.
QWidget* _step(const QString& title, const std::string& qr_text, const std::vector<QString>& lines);

} // namespace dialog_remote_pairing
