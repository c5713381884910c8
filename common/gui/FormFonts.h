#pragma once

#include <QString>

// Makes the forms' fonts resolve as their metrics need: Tahoma from AFolder
// (Wine's copy, same metrics, which fontconfig does not see) when the system has
// none, and Courier New as Liberation Mono. Call it after creating the
// QApplication. True when Tahoma is then available.
bool registerFormFonts(const QString& AFolder = QStringLiteral("/usr/share/wine/fonts"));
