/*
 * Looks operation names up through a chain of tables, each pointing to its parent class's table. A
 * derived service's own entries are found before inherited ones with the same name.
 */
#include "PyxOperationTable.h"

namespace {

char16_t asciiUpper(char16_t AChar) {
    // Only 'a' to 'z' are folded, so accented letters must match exactly.
    return AChar >= 'a' && AChar <= 'z' ? static_cast<char16_t>(AChar - 'a' + 'A') : AChar;
}

bool sameName(const QString& A, QStringView B) {
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i) {
        if (asciiUpper(A.at(i).unicode()) != asciiUpper(B.at(i).unicode()))
            return false;
    }
    return true;
}

} // namespace

TPyxOperationTable::TPyxOperationTable(const TPyxOperationTable* AAncestor,
                                       std::vector<TEntry> AEntries)
    : FAncestor(AAncestor)
    , FEntries(std::move(AEntries)) {}

const TPyxOperation* TPyxOperationTable::find(const QString& AName) const {
    // A 300-character name is cut to its first 255 characters, so it matches only an entry that is
    // exactly those 255.
    const QStringView name = QStringView(AName).left(cMaxNameLength);
    for (const TPyxOperationTable* table = this; table; table = table->FAncestor) {
        for (const TEntry& entry : table->FEntries) {
            if (sameName(entry.FName, name))
                return &entry.FHandler;
        }
    }
    return nullptr;
}
