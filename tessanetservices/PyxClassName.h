#pragma once

#include <QString>

#include <typeinfo>

// A class's name as written in the source ("TMOXShutdownService"), for traces.
QString pyxClassName(const std::type_info& AType);
