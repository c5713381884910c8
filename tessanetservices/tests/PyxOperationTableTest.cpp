/*
 * Checks how an operation table resolves a name. Each table holds named handlers and an optional
 * parent table, and find returns a callable operation or null. Every handler writes its own number
 * into one int owned by the test. The run helper calls the found operation against a bare service
 * and empty HTTP objects, then reads back which entry answered, with 0 meaning that none was
 * found.
 */
#include "PyxOperationTable.h"

#include "PyxCustomService.h"

#include <gtest/gtest.h>

namespace {

// The handler's target tells which entry ran.
TPyxOperationTable::TEntry entry(const QString& AName, int* ARan, int AValue) {
    // The lambda captures the pointer and the number by value, so the int it points at must
    // outlive every call made through the table.
    return {AName, [ARan, AValue](TPyxCustomService&, TPyxRequestParams&) {
                *ARan = AValue;
            }};
}

// A service with an empty name; the handlers here ignore the service, so run only needs some
// concrete one to pass.
class TNoService final : public TPyxCustomService {
public:
    QString GetServiceName() const override { return {}; }
};

int run(const TPyxOperationTable& ATable, const QString& AName, int& ARan) {
    // Reset first, so that a number left by an earlier call cannot pass as a match.
    ARan = 0;
    const TPyxOperation* operation = ATable.find(AName);
    if (!operation)
        return 0;
    TNoService service;
    const TPyxHttpContext context;
    const TPyxHttpRequest request;
    TPyxHttpReply reply;
    // The params refer to locals of this frame and carry an empty trace node, so they are only
    // valid for this one call.
    TPyxRequestParams params(context, request, reply, TPyxTraceNode());
    (*operation)(service, params);
    return ARan;
}

TEST(PyxOperationTable, FindsOwnEntriesFirstThenTheAncestorsNearestFirst) {
    int ran = 0;
    const TPyxOperationTable base(nullptr, {entry("shared", &ran, 1), entry("baseOnly", &ran, 2)});
    const TPyxOperationTable middle(&base,
                                    {entry("shared", &ran, 3), entry("middleOnly", &ran, 4)});
    // The leaf lists "leafOnly" twice with 5 and 6; the lookup below gives 5, so within one table
    // the first listed entry wins.
    const TPyxOperationTable leaf(&middle,
                                  {entry("leafOnly", &ran, 5), entry("leafOnly", &ran, 6)});
    // "shared" is in base as 1 and in middle as 3; getting 3 shows the nearer ancestor is searched
    // before the farther one.
    EXPECT_EQ(run(leaf, "shared", ran), 3);
    EXPECT_EQ(run(leaf, "baseOnly", ran), 2);
    EXPECT_EQ(run(leaf, "middleOnly", ran), 4);
    EXPECT_EQ(run(leaf, "leafOnly", ran), 5);
    // Lookup only goes upward, so base never sees entries of tables built on top of it.
    EXPECT_EQ(run(base, "middleOnly", ran), 0);
    EXPECT_EQ(run(leaf, "", ran), 0);
}

TEST(PyxOperationTable, MatchesAsciiLettersWithoutRegardToCaseAndNothingElse) {
    int ran = 0;
    const TPyxOperationTable table(nullptr,
                                   {entry("isShutdownTime", &ran, 1), entry("ação", &ran, 2)});
    EXPECT_EQ(run(table, "ISSHUTDOWNTIME", ran), 1);
    EXPECT_EQ(run(table, "isshutdowntime", ran), 1);
    EXPECT_EQ(run(table, "isShutdownTim", ran), 0);
    EXPECT_EQ(run(table, "isShutdownTimes", ran), 0);
    // "AçãO" matches "ação" because only A and O differ in case and both are ASCII; "AÇÃO" fails
    // because Ç and Ã are compared exactly.
    EXPECT_EQ(run(table, "AçãO", ran), 2);
    EXPECT_EQ(run(table, "AÇÃO", ran), 0);
}

TEST(PyxOperationTable, LooksUpOnlyTheFirst255Characters) {
    int ran = 0;
    const QString name(255, u'a');
    const TPyxOperationTable table(nullptr, {entry(name, &ran, 1)});
    // A name of 255 'a' plus "tail" still finds the entry, so characters past the 255th are
    // ignored; 254 characters do not, so this is a cut and not a prefix match.
    EXPECT_EQ(run(table, name + QStringLiteral("tail"), ran), 1);
    EXPECT_EQ(run(table, name.left(254), ran), 0);
}

} // namespace
