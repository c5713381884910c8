#pragma once

#include <QString>

// The framework's version, "1.0.1", sent as "pyx-version" on every reply.
QString pyxFrameworkVersion();
// What the daemon answers for the empty service name.
QString pyxBanner();
