/*
 * Demangles the type's mangled name through the Itanium C++ ABI and frees the buffer with free; a
 * failed demangle returns the raw name.
 */
#include "PyxClassName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

QString pyxClassName(const std::type_info& AType) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : AType.name());
}
