#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>

// norvasign-call [--host H] [--port P] list | sign --serial S FILE|-
// Exit codes of the command line client.
enum class TCallExit : int {
    ceOk = 0,          // a list, or a signed document
    ceFailure = 1,     // a failure text from the server
    ceUnreachable = 2, // no server, no protocol we know, or a wrong command line
};

// Runs one command with AArgs (without the program name). Without --port, the
// port comes from AConfigFile (the server's INI file beside this program).
TCallExit runNorvasignCall(const QStringList& AArgs, std::istream& AIn, std::ostream& AOut,
                           std::ostream& AErr, const QString& AConfigFile);
