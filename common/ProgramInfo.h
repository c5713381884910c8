#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class TVersionBlock;

// "--help" and "--version", each answered only when it is the whole command line,
// so that no program's own arguments are taken for them.
class TProgramInfo final {
public:
    // The text that AArguments (without the program name) ask for: AUsage for
    // "--help", the version block's product, version, description and copyright for
    // "--version"; nothing for any other command line.
    static std::optional<QString> text(const QStringList& AArguments, const QString& AUsage,
                                       const std::optional<TVersionBlock>& ABlock);

    // At the top of main(): prints the text that the command line asks for on
    // standard output and gives the exit code 0; nothing when it asks for none.
    static std::optional<int> answer(int argc, char** argv, const QString& AUsage);
};
