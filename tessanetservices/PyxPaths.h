#pragma once

#include <QString>
#include <QStringList>

// The name of the service a decoded request path addresses: after one leading "/",
// up to the first "/" past the first character; failing that, up to the first "?";
// failing that, up to the first "#"; failing all, the whole rest.
QString pyxServiceNameFromPath(const QString& APath);
// The "/"-separated pieces of a decoded path after one leading "/", as they are,
// leaving out pieces made only of spaces and control characters.
QStringList pyxPathSegments(const QString& APath);
