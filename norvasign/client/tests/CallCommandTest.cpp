/*
 * Runs the command-line client against an in-process server whose TSMSignService is a fake,
 * checking exit code, standard output and a part of standard error for each row of a table. The
 * fixture starts the server on a TCP transport and exposes its bound port. Each test writes a
 * document and an INI file naming that port into a temporary folder, fills placeholders in the
 * row's arguments and feeds the row's input as standard input. The serial numbers "bad" and "lost"
 * select the fake's failure text and empty result.
 */
#include "CallCommand.h"

#include "RemoteServer.h"
#include "RemoteTestSupport.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Stands in for the sign service: its results follow the serial number.
class TFakeSignService final {
public:
    // The list is returned verbatim, so the rows check that the client prints it as given, quotes
    // and semicolon included.
    QString getListCertificate() { return QStringLiteral("\"CN=Ana; SA\";CN=Bruno"); }
    QString SignDocument(const QString& AXMLNF, const QString& ASerialNumber) {
        if (ASerialNumber == u"bad")
            return QStringLiteral(
                "[Certificado] Erro ao Obter o Certificado!\rCertificado Digital não encontrado!");
        if (ASerialNumber == u"lost")
            return {};
        // Echoing serial and document lets each row check which serial and which decoded text
        // reached the server.
        return QStringLiteral("<signed by=\"%1\">%2</signed>").arg(ASerialNumber, AXMLNF);
    }
};

} // namespace

class NorvasignCallFixture : public testing::Test {
protected:
    void SetUp() override {
        // The class definition is built on request and maps each remote method name and its
        // parameter names onto a member of the fake.
        FSign.OnGetClass = [] {
            return TServerClassDef::of<TFakeSignService>("TSMSignService")
                .method("getListCertificate", {}, &TFakeSignService::getListCertificate)
                .method("SignDocument", {"AXMLNF", "ASerialNumber"},
                        &TFakeSignService::SignDocument);
        };
        // Compression applies only above 1024 bytes, a threshold the short messages in these rows
        // stay below.
        FTCP.addFilter("ZLibCompression", {"CompressMoreThan=1024"});
        FServer.Start();
    }

    int port() const { return FTCP.boundPort(); }

    // FServer is declared first because FTCP and FSign take it in their initialisers, and members
    // are built in declaration order.
    TRemoteServer FServer;
    TTCPServerTransport FTCP{FServer};
    TServerClass FSign{FServer};
};

struct TCallCase {
    const char* FName;
    QStringList FArgs; // "{port}" stands for the test server's port, "{dead}" for a closed one
    std::string FInput;
    TCallExit FExit;
    std::string FOut;
    // An empty part is contained in any error output, so rows with "" check nothing on standard
    // error.
    QString FErrPart;
};

class NorvasignCall : public NorvasignCallFixture, public testing::WithParamInterface<TCallCase> {};

TEST_P(NorvasignCall, PrintsResultsAndExitsWithTheirCode) {
    const TCallCase& row = GetParam();
    QTemporaryDir folder;
    const QString document = folder.filePath("nota.xml");
    // The é checks that non-ASCII text in a file survives to the output.
    writeBytes(document, "<nota>é</nota>");
    const QString config = folder.filePath("Norvasign.ini");
    // The INI names the live port; ListPortFromConfig, which has no --port, is the row that
    // depends on it.
    writeBytes(config, QStringLiteral("[CONFIGURACAO]\nPORTA=%1\n").arg(port()).toLatin1());
    // A port with nothing listening, for the Unreachable row.
    const TDeadPort dead;
    QStringList args;
    // {file} is replaced as well, by the path of the document written above.
    for (QString arg : row.FArgs)
        args << arg.replace("{port}", QString::number(port()))
                    .replace("{dead}", QString::number(dead.port()))
                    .replace("{file}", document);
    std::istringstream in(row.FInput);
    std::ostringstream out;
    std::ostringstream err;
    // The error stream is printed on a mismatch to show why the code differs.
    EXPECT_EQ(runNorvasignCall(args, in, out, err, config), row.FExit) << err.str();
    EXPECT_EQ(out.str(), row.FOut);
    EXPECT_TRUE(QString::fromStdString(err.str()).contains(row.FErrPart)) << err.str();
}

// Rows cover both option forms, options after the command, file and standard input, the
// windows-1252 fallback (a lone \xe9 byte is invalid UTF-8), both failure results, a missing file,
// a dead port and three command-line errors; the last lambda turns each FName into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NorvasignCall,
    testing::Values(TCallCase{"List",
                              {"--port", "{port}", "list"},
                              "",
                              TCallExit::ceOk,
                              "\"CN=Ana; SA\";CN=Bruno\n",
                              ""},
                    TCallCase{"ListPortFromConfig",
                              {"--host=localhost", "list"},
                              "",
                              TCallExit::ceOk,
                              "\"CN=Ana; SA\";CN=Bruno\n",
                              ""},
                    TCallCase{"SignFile",
                              {"--port={port}", "sign", "--serial", "0A1B", "{file}"},
                              "",
                              TCallExit::ceOk,
                              "<signed by=\"0A1B\"><nota>é</nota></signed>",
                              ""},
                    TCallCase{"OptionsAnywhere",
                              {"sign", "{file}", "--serial=77", "--port", "{port}"},
                              "",
                              TCallExit::ceOk,
                              "<signed by=\"77\"><nota>é</nota></signed>",
                              ""},
                    TCallCase{"SignStdinWindows1252",
                              {"--port", "{port}", "sign", "--serial", "77", "-"},
                              "<a>\xe9</a>",
                              TCallExit::ceOk,
                              "<signed by=\"77\"><a>é</a></signed>",
                              ""},
                    TCallCase{"FailureText",
                              {"--port", "{port}", "sign", "--serial", "bad", "-"},
                              "<a/>",
                              TCallExit::ceFailure,
                              "",
                              "Certificado Digital não encontrado!"},
                    TCallCase{"EmptyResult",
                              {"--port", "{port}", "sign", "--serial", "lost", "-"},
                              "<a/>",
                              TCallExit::ceFailure,
                              "",
                              "não assinou"},
                    TCallCase{
                        "MissingFile",
                        {"--port", "{port}", "sign", "--serial", "1", "/nonexistent/nota.xml"},
                        "",
                        TCallExit::ceFailure,
                        "",
                        "não foi possível ler"},
                    TCallCase{"Unreachable",
                              {"--port", "{dead}", "list"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "inacessível"},
                    TCallCase{"SignWithoutSerial",
                              {"--port", "{port}", "sign", "-"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "Uso: norvasign-call"},
                    TCallCase{"UnknownCommand",
                              {"--port", "{port}", "verify"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "comando incorreto"},
                    TCallCase{"BadPort",
                              {"--port", "70000", "list"},
                              "",
                              TCallExit::ceUnreachable,
                              "",
                              "porta inválida"}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });
