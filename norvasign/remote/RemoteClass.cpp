/*
 * Checks method arity on registration and builds a case-insensitive lookup of server classes and
 * their methods. The registry maps class names lowered by asciiLower to their positions and
 * rejects duplicate class or method names when it is built; finding a method is a linear scan of
 * the class's table.
 */
#include "RemoteClass.h"

#include "Exception.h"

#include <set>

QString asciiLower(const QString& A) {
    QString lower = A;
    for (QChar& c : lower) {
        // Only A to Z change, so "ÇA" becomes "Ça"; lookups ignore ASCII case alone.
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

void TServerClassDef::addMethod(TRemoteMethodDef AMethod, std::size_t AArity) {
    if (static_cast<std::size_t>(AMethod.FParamNames.size()) != AArity)
        throw Exception(QStringLiteral("[Servidor Remoto] O método %1.%2 recebe %3 parâmetros.")
                            .arg(FName, AMethod.FName)
                            .arg(AArity));
    FMethods.push_back(std::move(AMethod));
}

TServerClassRegistry::TServerClassRegistry(std::vector<TServerClassDef> AClasses)
    : FClasses(std::move(AClasses)) {
    for (std::size_t i = 0; i < FClasses.size(); ++i) {
        const TServerClassDef& def = FClasses[i];
        // emplace fails when the lowered name is already present, so "Sign" and "SIGN" count as
        // one class.
        if (!FIndex.emplace(asciiLower(def.name()), i).second)
            throw Exception(QStringLiteral("[Servidor Remoto] Classe registrada duas vezes: %1")
                                .arg(def.name()));
        // Method names only need to be unique within one class.
        std::set<QString> names;
        for (const TRemoteMethodDef& method : def.methods()) {
            if (!names.insert(asciiLower(method.FName)).second)
                throw Exception(
                    QStringLiteral("[Servidor Remoto] Método registrado duas vezes: %1.%2")
                        .arg(def.name(), method.FName));
        }
    }
}

const TServerClassDef* TServerClassRegistry::findClass(const QString& AName) const {
    const auto it = FIndex.find(asciiLower(AName));
    return it == FIndex.end() ? nullptr : &FClasses[it->second];
}

const TRemoteMethodDef* TServerClassRegistry::findMethod(const TServerClassDef& AClass,
                                                         const QString& AName) {
    const QString lower = asciiLower(AName);
    for (const TRemoteMethodDef& method : AClass.methods()) {
        // The pointer is into AClass's method vector and stays valid while AClass lives unchanged.
        if (asciiLower(method.FName) == lower)
            return &method;
    }
    return nullptr;
}
