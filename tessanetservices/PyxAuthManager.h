/*
 * Keeps an XML service's authorisation settings as plain data: a set of schemes, a master password
 * and a list of items, each with a getter and setter. The set packs the schemes into one unsigned
 * mask, one bit per enum value. So insert, remove and contains are single bit operations, and ==
 * compares whole sets.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

enum TPyxAuthManagerScheme { amsAllAuthorized, amsPassword, amsUseLocks };

// A set of TPyxAuthManagerScheme values.
class TPyxAuthManagerSchemes final {
public:
    TPyxAuthManagerSchemes() = default;
    TPyxAuthManagerSchemes(std::initializer_list<TPyxAuthManagerScheme> ASchemes);

    bool contains(TPyxAuthManagerScheme AScheme) const { return (FBits & bit(AScheme)) != 0; }
    void insert(TPyxAuthManagerScheme AScheme) { FBits |= bit(AScheme); }
    void remove(TPyxAuthManagerScheme AScheme) { FBits &= ~bit(AScheme); }
    bool operator==(const TPyxAuthManagerSchemes&) const = default;

private:
    // amsAllAuthorized is bit 0 (1), amsPassword bit 1 (2) and amsUseLocks bit 2 (4).
    static unsigned bit(TPyxAuthManagerScheme AScheme) { return 1u << AScheme; }

    unsigned FBits = 0;
};

// An XML service's authorisation settings. Nothing reads them: every request that
// reaches a service is served.
class TPyxAuthManager final {
public:
    const TPyxAuthManagerSchemes& authScheme() const { return FAuthScheme; }
    void setAuthScheme(const TPyxAuthManagerSchemes& ASchemes) { FAuthScheme = ASchemes; }
    const QString& masterPassword() const { return FMasterPassword; }
    void setMasterPassword(const QString& APassword) { FMasterPassword = APassword; }
    QStringList& items() { return FItems; }
    const QStringList& items() const { return FItems; }

private:
    TPyxAuthManagerSchemes FAuthScheme;
    QString FMasterPassword;
    QStringList FItems;
};
