#pragma once

#include <QString>

#include "NssHeaders.h"

// A lot of RPS of about ASize bytes, made from the one-RPS sample of the tests.
QString lotOfSize(qsizetype ASize);

// One raw private-key signature of a SHA-1 digest through NSS: the unit of the
// reference rate the sign paths are held against.
void rawSign(SECKEYPrivateKey* AKey);
