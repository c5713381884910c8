#pragma once

#include <QString>

// Copies a fixture program file into AFolder under AName and returns its path.
// "norvasign": Norvasign's version block; "foreign": a block with another
// language's table only; "none": a file without any block.
QString placeFixtureProgram(const QString& AKind, const QString& AFolder, const QString& AName);
