#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// One remotely callable method: its name, its parameter names in declaration
// order, and the call on an instance of its class.
struct TRemoteMethodDef {
    QString FName;
    QStringList FParamNames;
    std::function<QString(void* AInstance, const QStringList& AArgs)> FCall;
};

// A server class as remote callers see it: a name, a factory of per-session
// instances and its method table. Build one with of<T>(name).method(...).
class TServerClassDef {
public:
    template <class T>
    class TOf;

    template <class T>
    static TOf<T> of(QString AName);
    // With a factory of one's own, e.g. to hand instances shared test state.
    template <class T>
    static TOf<T> of(QString AName, std::function<std::unique_ptr<T>()> AFactory);

    const QString& name() const { return FName; }
    const std::vector<TRemoteMethodDef>& methods() const { return FMethods; }
    std::shared_ptr<void> create() const { return FFactory(); }

protected:
    TServerClassDef() = default;
    // Raises Exception when the parameter names do not match the method's arity.
    void addMethod(TRemoteMethodDef AMethod, std::size_t AArity);

    QString FName;
    std::function<std::shared_ptr<void>()> FFactory;
    std::vector<TRemoteMethodDef> FMethods;
};

template <class T>
class TServerClassDef::TOf final : public TServerClassDef {
public:
    TOf(QString AName, std::function<std::unique_ptr<T>()> AFactory) {
        FName = std::move(AName);
        FFactory = [AFactory = std::move(AFactory)]() -> std::shared_ptr<void> {
            return std::shared_ptr<T>(AFactory());
        };
    }

    template <class C, class... P>
    requires std::derived_from<T, C> TOf& method(QString AName, QStringList AParamNames,
                                                 QString (C::*AMethod)(P...)) {
        return bind<P...>(
            std::move(AName), std::move(AParamNames),
            [AMethod](T& AObject, auto&&... AArgs) { return (AObject.*AMethod)(AArgs...); });
    }

    template <class C, class... P>
    requires std::derived_from<T, C> TOf& method(QString AName, QStringList AParamNames,
                                                 QString (C::*AMethod)(P...) const) {
        return bind<P...>(
            std::move(AName), std::move(AParamNames),
            [AMethod](T& AObject, auto&&... AArgs) { return (AObject.*AMethod)(AArgs...); });
    }

private:
    template <class... P, class F>
    TOf& bind(QString AName, QStringList AParamNames, F AInvoke) {
        static_assert((std::constructible_from<std::remove_cvref_t<P>, const QString&> && ...),
                      "remote method parameters are strings");
        auto call = [AInvoke](void* AInstance, const QStringList& AArgs) {
            return callWith(AInvoke, *static_cast<T*>(AInstance), AArgs,
                            std::index_sequence_for<P...>{});
        };
        addMethod({std::move(AName), std::move(AParamNames), std::move(call)}, sizeof...(P));
        return *this;
    }

    template <class F, std::size_t... I>
    static QString callWith(F& AInvoke, T& AObject, const QStringList& AArgs,
                            std::index_sequence<I...>) {
        return AInvoke(AObject, AArgs.at(static_cast<qsizetype>(I))...);
    }
};

template <class T>
TServerClassDef::TOf<T> TServerClassDef::of(QString AName) {
    return TOf<T>(std::move(AName), [] { return std::make_unique<T>(); });
}

template <class T>
TServerClassDef::TOf<T> TServerClassDef::of(QString AName,
                                            std::function<std::unique_ptr<T>()> AFactory) {
    return TOf<T>(std::move(AName), std::move(AFactory));
}

// The classes a server offers, looked up by name without regard to ASCII case.
// Immutable once built, so every connection thread may read it.
class TServerClassRegistry final {
public:
    // Raises Exception when two classes, or two methods of one class, share a name.
    explicit TServerClassRegistry(std::vector<TServerClassDef> AClasses);

    const TServerClassDef* findClass(const QString& AName) const;
    static const TRemoteMethodDef* findMethod(const TServerClassDef& AClass, const QString& AName);

private:
    std::vector<TServerClassDef> FClasses;
    std::map<QString, std::size_t> FIndex;
};

// A with its ASCII letters in lower case; other characters as they are.
QString asciiLower(const QString& A);
