#pragma once

#include <QString>

// NSS is initialised once per process, without a database of its own: every
// store is a user database attached beside it.
class TNssLibrary final {
public:
    static void initialise();
    // The text of the last NSS error of this thread.
    static QString lastErrorText();
};
