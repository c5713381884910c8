/*
 * Turns stored entry names and system errors into the text of skip messages. displayName writes
 * printable, valid UTF-8 as it is and escapes everything else byte by byte. skipLine and
 * skipSummary build the Portuguese line for each entry and the closing count, worded for backup or
 * extract. skipReason gives fixed wording for common errno values and falls back to
 * systemErrorText for the rest.
 */
#include "Skips.h"

#include "SystemError.h"

#include <cerrno>

namespace {

// Length of the UTF-8 sequence at AText[AAt], or 0 when there is none.
std::size_t utf8Length(const std::string& AText, std::size_t AAt) {
    // Requires AAt < AText.size(); the caller's loop ensures it.
    const auto lead = static_cast<unsigned char>(AText[AAt]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid.
    if (AAt + length > AText.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(AText[AAt + i]);
        // Each following byte must be a continuation byte of the form 10xxxxxx.
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms. Example: C0 80 decodes to 0, which is below 0x80 for length 2, so it
    // returns 0. Values above 0x10FFFF and surrogates are rejected too.
    static constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

QString displayName(const std::string& AName) {
    std::string shown;
    for (std::size_t at = 0; at < AName.size();) {
        const auto byte = static_cast<unsigned char>(AName[at]);
        const std::size_t length = utf8Length(AName, at);
        // Backslash is doubled so that a literal "\x" in a name cannot be read as an escape.
        if (length == 0 || byte < 0x20 || byte == 0x7F || byte == '\\') {
            static const char digits[] = "0123456789ABCDEF";
            shown += byte == '\\' ? std::string("\\\\")
                                  : std::string{'\\', 'x', digits[byte >> 4], digits[byte & 15]};
            // Only one byte is consumed, so the rest of a broken sequence is examined again.
            // Example: "a\xFFb" shows as a\xFFb with the backslash written out.
            ++at;
            continue;
        }
        shown.append(AName, at, length);
        at += length;
    }
    return QString::fromStdString(shown);
}

QString skipLine(TOperation AOperation, const QString& AName, const QString& AReason) {
    const QString verb = AOperation == TOperation::opBackup ? QStringLiteral("deixado de fora")
                                                            : QStringLiteral("não extraído");
    // Example: arkivo: não extraído: "x.txt": não existe mais.
    return QStringLiteral("arkivo: %1: \"%2\": %3").arg(verb, AName, AReason);
}

QString skipSummary(TOperation AOperation, int ACount) {
    if (AOperation == TOperation::opBackup) {
        // Singular and plural take separate strings; the plural fills in the count.
        return ACount == 1 ? QStringLiteral("1 item deixado de fora do backup.")
                           : QStringLiteral("%1 itens deixados de fora do backup.").arg(ACount);
    }
    return ACount == 1 ? QStringLiteral("1 entrada não extraída.")
                       : QStringLiteral("%1 entradas não extraídas.").arg(ACount);
}

QString skipReason(int AErrno) {
    switch (AErrno) {
    case ENOENT:
        return QStringLiteral("não existe mais");
    case EACCES:
    case EPERM:
        return QStringLiteral("sem permissão de acesso");
    case ENAMETOOLONG:
        return QStringLiteral("caminho longo demais para o sistema");
    case ELOOP:
        return QStringLiteral("links simbólicos demais no caminho");
    case EIO:
        return QStringLiteral("erro de leitura no disco");
    default:
        return systemErrorText(AErrno);
    }
}
