/*
 * Implements the command-line client that asks a running signature server, over its remote-call
 * protocol, for its certificate list or for a signed document. runNorvasignCall parses the
 * arguments with parseOptions, takes the port from the option or from the INI file, makes one call
 * to the TSMSignService class and writes the result to the output stream. Problems go through
 * complain to the error stream and map to one of three exit codes. The document to sign is read by
 * readDocument only after the list case is ruled out.
 */
#include "CallCommand.h"

#include "ProfileFile.h"
#include "RemoteClient.h"
#include "TextEncoding.h"

#include <QFile>
#include <QStringDecoder>

#include <istream>
#include <iterator>
#include <optional>
#include <ostream>

namespace {

// Name of the remote class that both calls go to; it must match the class the server registers.
const QString cServiceClass = QStringLiteral("TSMSignService");
const char* const cUsage =
    "Uso: norvasign-call [--host H] [--port P] list\n"
    "     norvasign-call [--host H] [--port P] sign --serial S ARQUIVO|-\n"
    "  list   mostra a lista de certificados do servidor\n"
    "  sign   assina o documento NFS-e do ARQUIVO (ou da entrada padrão com -)\n"
    "Sem --host, usa 127.0.0.1; sem --port, a porta do Norvasign.ini ao lado do programa.\n"
    "Saída: 0 sucesso, 1 falha informada pelo servidor, 2 servidor inacessível ou uso incorreto.\n";

// Parsed command line; FPort and FSerial stay empty when their options are absent, so the caller
// can tell a missing value from a given one.
struct TCallOptions {
    QString FHost = QStringLiteral("127.0.0.1");
    std::optional<int> FPort;
    QString FCommand;
    std::optional<QString> FSerial;
    QString FFile;
    bool FHelp = false;
};

// Output is always UTF-8 bytes, so non-ASCII certificate names and documents pass through
// unchanged.
void writeText(std::ostream& AStream, const QString& AText) {
    const QByteArray bytes = AText.toUtf8();
    AStream.write(bytes.constData(), bytes.size());
}

// Server failure texts separate their lines with carriage returns; turning them into newlines
// keeps them readable on a terminal, and each message gets the program prefix.
void complain(std::ostream& AErr, const QString& AMessage) {
    QString text = AMessage;
    text.replace(u'\r', u'\n');
    writeText(AErr, QStringLiteral("norvasign-call: %1\n").arg(text));
}

// The options, or nullopt after telling what is wrong.
std::optional<TCallOptions> parseOptions(const QStringList& AArgs, std::ostream& AErr) {
    TCallOptions options;
    QStringList positional;
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& arg = AArgs[i];
        // Accepts both forms: "--port=8080" yields "8080" from the same argument, while a bare
        // "--port" consumes the next argument by advancing i, so the loop skips it.
        auto value = [&](const QString& AName) -> std::optional<QString> {
            if (arg.startsWith(AName + u'='))
                return arg.mid(AName.size() + 1);
            if (i + 1 >= AArgs.size()) {
                complain(AErr, QStringLiteral("falta o valor de %1.").arg(AName));
                return std::nullopt;
            }
            return AArgs[++i];
        };
        // Matching on the name plus '=' keeps an argument such as "--hostname" from counting as
        // --host.
        auto is = [&](const QString& AName) {
            return arg == AName || arg.startsWith(AName + u'=');
        };
        if (arg == u"-h" || arg == u"--help") {
            options.FHelp = true;
        } else if (is(QStringLiteral("--host"))) {
            const auto host = value(QStringLiteral("--host"));
            if (!host)
                return std::nullopt;
            options.FHost = *host;
        } else if (is(QStringLiteral("--port"))) {
            const auto port = value(QStringLiteral("--port"));
            if (!port)
                return std::nullopt;
            bool ok = false;
            // toInt fails for text like "abc" or an empty "--port="; "70000" converts but fails
            // the range check.
            options.FPort = port->toInt(&ok);
            if (!ok || *options.FPort <= 0 || *options.FPort > 65535) {
                complain(AErr, QStringLiteral("porta inválida: %1").arg(*port));
                return std::nullopt;
            }
        } else if (is(QStringLiteral("--serial"))) {
            options.FSerial = value(QStringLiteral("--serial"));
            if (!options.FSerial)
                return std::nullopt;
        } else if (arg.startsWith(u"--") || (arg.startsWith(u'-') && arg != u"-")) {
            complain(AErr, QStringLiteral("opção desconhecida: %1").arg(arg));
            return std::nullopt;
        } else {
            positional << arg;
        }
    }
    // Help wins over any later problem in the line, such as a missing command.
    if (options.FHelp)
        return options;
    if (positional.isEmpty()) {
        complain(AErr, QStringLiteral("informe o comando list ou sign."));
        return std::nullopt;
    }
    // Options may sit anywhere, so the command is just the first positional argument; list takes
    // nothing else, while sign takes exactly one file and needs --serial.
    options.FCommand = positional.takeFirst();
    if (options.FCommand == u"list" && positional.isEmpty() && !options.FSerial)
        return options;
    if (options.FCommand == u"sign" && positional.size() == 1 && options.FSerial) {
        options.FFile = positional.first();
        return options;
    }
    complain(AErr, QStringLiteral("comando incorreto."));
    return std::nullopt;
}

// The document as text: UTF-8 when the bytes are valid UTF-8, else windows-1252.
std::optional<QString> readDocument(const QString& AFile, std::istream& AIn, std::ostream& AErr) {
    QByteArray bytes;
    if (AFile == u"-") {
        // Reads standard input to its end as raw bytes.
        const std::string data{std::istreambuf_iterator<char>(AIn), {}};
        bytes = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    } else {
        QFile file(AFile);
        if (!file.open(QIODevice::ReadOnly)) {
            complain(AErr,
                     QStringLiteral("não foi possível ler %1: %2").arg(AFile, file.errorString()));
            return std::nullopt;
        }
        bytes = file.readAll();
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Invalid UTF-8, such as a lone 0xE9 byte, makes the decoder report an error, and the whole
    // input is then decoded again as windows-1252.
    if (decoder.hasError())
        text = TTextEncoding::fromWindows1252(bytes);
    return text;
}

} // namespace

TCallExit runNorvasignCall(const QStringList& AArgs, std::istream& AIn, std::ostream& AOut,
                           std::ostream& AErr, const QString& AConfigFile) {
    const auto options = parseOptions(AArgs, AErr);
    // Any command-line error ends here, with the usage text on the error stream and exit code 2.
    if (!options) {
        AErr << cUsage;
        return TCallExit::ceUnreachable;
    }
    if (options->FHelp) {
        AOut << cUsage;
        return TCallExit::ceOk;
    }
    // An explicit --port is used as given; only without it is the INI file read, where a missing
    // PORTA value gives 0 and fails the range check.
    int port = options->FPort.value_or(0);
    if (!options->FPort) {
        port = TProfileFile(AConfigFile)
                   .readInteger(QStringLiteral("CONFIGURACAO"), QStringLiteral("PORTA"), 0);
        if (port <= 0 || port > 65535) {
            complain(AErr, QStringLiteral("informe a porta do servidor com --port."));
            return TCallExit::ceUnreachable;
        }
    }

    TRemoteClient client(options->FHost, port);
    try {
        if (options->FCommand == u"list") {
            // The list goes out as the server sent it, with a newline added.
            writeText(AOut,
                      client.call(cServiceClass, QStringLiteral("getListCertificate")) + u'\n');
            return TCallExit::ceOk;
        }
        // The file is read before any sign request is made, so an unreadable file sends nothing
        // and gives exit 1.
        const auto document = readDocument(options->FFile, AIn, AErr);
        if (!document)
            return TCallExit::ceFailure;
        const QString result = client.call(cServiceClass, QStringLiteral("SignDocument"),
                                           {*document, *options->FSerial});
        // An empty result means no signature came back; the message points the user to the
        // server's log.
        if (result.isEmpty()) {
            complain(AErr, QStringLiteral("o servidor não assinou o documento; "
                                          "o erro foi registrado no log do servidor."));
            return TCallExit::ceFailure;
        }
        // The service's failure texts all begin with a bracketed tag.
        if (result.startsWith(u'[')) {
            complain(AErr, result);
            return TCallExit::ceFailure;
        }
        writeText(AOut, result);
        return TCallExit::ceOk;
    } catch (const TRemoteError& error) {
        const QString where = QStringLiteral("%1:%2").arg(options->FHost).arg(port);
        if (error.kind() == TRemoteErrorKind::rekRpc) {
            complain(AErr, QStringLiteral("erro do servidor %1 (%2): %3")
                               .arg(where)
                               .arg(error.code())
                               .arg(error.message()));
            return TCallExit::ceFailure;
        }
        // The \r becomes a line break in complain, putting the transport's message on its own
        // line.
        complain(AErr, QStringLiteral("servidor %1 inacessível.\r%2").arg(where, error.message()));
        return TCallExit::ceUnreachable;
    }
}
