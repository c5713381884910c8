/*
 * Tests TRpcSession, which turns one JSON-RPC 2.0 request text into an optional reply text,
 * against a registry of the echo and probe test classes. The parameterised table checks parse
 * limits, request validation, name lookup, parameter binding and the echoing of ids as written.
 * The remaining tests check instances per session, the reply size limit, the cut of long unknown
 * names, and the checks made when TServerClassDef and TServerClassRegistry are built.
 */
#include "RemoteRpc.h"

#include "Exception.h"
#include "RemoteFrame.h"
#include "RemoteTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::shared_ptr<const TServerClassRegistry> testRegistry(const TTestClasses& AClasses) {
    return std::make_shared<const TServerClassRegistry>(
        std::vector<TServerClassDef>{AClasses.echo(), AClasses.probe()});
}

// A request with ADepth levels of nesting: the object and ADepth - 1 arrays in a member.
std::string nested(std::size_t ADepth) {
    // nested(32) is the object plus 31 nested empty arrays in member x, 32 levels in all, and is
    // accepted; nested(33) is not. ADepth must be at least 1, since ADepth - 1 is unsigned.
    return R"({"jsonrpc":"2.0","id":1,"method":"TEcho.Echo","params":["d"],"x":)" +
           std::string(ADepth - 1, '[') + std::string(ADepth - 1, ']') + "}";
}

// Gives only the start of an error reply, up to its message text, for prefix comparison;
// error("5", -32600) ends with "code":-32600,"message":.
std::string error(const char* AId, int ACode) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + AId + R"(,"error":{"code":)" +
           std::to_string(ACode) + R"(,"message":)";
}

} // namespace

struct TRpcCase {
    const char* FName;
    std::string FRequest;
    // The whole reply, or its start up to the error message; empty for no reply.
    std::string FReply;
};

class RemoteRpc : public testing::TestWithParam<TRpcCase> {
protected:
    TTestClasses FClasses;
    // Each row gets a fresh fixture and so a fresh session, which is why TProbe.Count answers 1.
    TRpcSession FSession{testRegistry(FClasses), cMaxMessage};
};

// The codes are those of JSON-RPC 2.0: -32700 parse error, -32600 invalid request, -32601 unknown
// method, -32602 bad params, -32603 internal error. Parse errors and a non-scalar id give a null
// id; later errors carry the request's id.
TEST_P(RemoteRpc, AnswersAsJsonRpc20) {
    const auto reply = FSession.handle(GetParam().FRequest);
    if (GetParam().FReply.empty()) {
        // The streamed *reply is evaluated only when the expectation fails, that is when a reply
        // exists.
        EXPECT_FALSE(reply.has_value()) << *reply;
        return;
    }
    ASSERT_TRUE(reply.has_value());
    // Rows given as error prefixes leave the message text free.
    EXPECT_EQ(reply->substr(0, GetParam().FReply.size()), GetParam().FReply) << *reply;
}

// Named params bind by name in any order, positional ones in order, and a missing or empty params
// member means no arguments. Method lookup ignores ASCII case, but parameter names must match
// exactly. Ids come back as their raw text: 9007199254740993 is 2^53 + 1, which a double cannot
// hold, the next id exceeds 64 bits, and 1.5e3, -0 and the escaped string keep their spelling.
// Among repeated id keys, the last one wins. Requests without an id get no reply, even for an
// unknown method, but one that also lacks jsonrpc is invalid and gets a null-id error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteRpc,
    testing::Values(
        TRpcCase{
            "Named",
            R"({"jsonrpc":"2.0","id":1,"method":"TEcho.Join","params":{"ASecond":"b","AFirst":"a"}})",
            R"({"jsonrpc":"2.0","id":1,"result":"a|b"})"},
        TRpcCase{"Positional",
                 R"({"jsonrpc":"2.0","id":"x","method":"TEcho.Join","params":["a","b"]})",
                 R"({"jsonrpc":"2.0","id":"x","result":"a|b"})"},
        TRpcCase{"NoParamsMember", R"({"jsonrpc":"2.0","id":2,"method":"TProbe.Count"})",
                 R"({"jsonrpc":"2.0","id":2,"result":"1"})"},
        TRpcCase{"EmptyParamsObject",
                 R"({"method":"TProbe.Count","params":{},"id":3,"jsonrpc":"2.0"})",
                 R"({"jsonrpc":"2.0","id":3,"result":"1"})"},
        TRpcCase{"AsciiCaseIgnored",
                 R"({"jsonrpc":"2.0","id":4,"method":"techo.ECHO","params":["é\u0000\r\"ü"]})",
                 R"({"jsonrpc":"2.0","id":4,"result":"é\u0000\r\"ü"})"},
        TRpcCase{"NullId", R"({"jsonrpc":"2.0","id":null,"method":"TEcho.Echo","params":["n"]})",
                 R"({"jsonrpc":"2.0","id":null,"result":"n"})"},
        TRpcCase{"Notification", R"({"jsonrpc":"2.0","method":"TEcho.Echo","params":["n"]})", ""},
        TRpcCase{"NotificationToUnknownMethod", R"({"jsonrpc":"2.0","method":"TEcho.Nope"})", ""},
        TRpcCase{"NotJson", "{\"jsonrpc\":", error("null", -32700)},
        TRpcCase{"EmptyMessage", "", error("null", -32700)},
        TRpcCase{"InvalidUtf8",
                 "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"TEcho.Echo\",\"params\":[\"\xff\"]}",
                 error("null", -32700)},
        TRpcCase{"NestedTooDeep", std::string(100000, '[') + std::string(100000, ']'),
                 error("null", -32700)},
        TRpcCase{"NestedAtTheLimit", nested(32), R"({"jsonrpc":"2.0","id":1,"result":"d"})"},
        TRpcCase{"NestedOneBeyondTheLimit", nested(33), error("null", -32700)},
        TRpcCase{"NulByteEndsNothing",
                 R"({"jsonrpc":"2.0","id":1,"method":"TEcho.Echo","params":["a"]})" +
                     std::string("\0garbage", 8),
                 error("null", -32700)},
        TRpcCase{"IdBeyondDoublePrecision",
                 R"({"jsonrpc":"2.0","id":9007199254740993,"method":"TEcho.Echo","params":["a"]})",
                 R"({"jsonrpc":"2.0","id":9007199254740993,"result":"a"})"},
        TRpcCase{
            "IdBeyond64Bits",
            R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"method":"TEcho.Echo","params":["a"]})",
            R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"result":"a"})"},
        TRpcCase{"FractionalIdAsWritten",
                 R"({"jsonrpc":"2.0","id":1.5e3,"method":"TEcho.Echo","params":["a"]})",
                 R"({"jsonrpc":"2.0","id":1.5e3,"result":"a"})"},
        TRpcCase{"NegativeZeroIdOnAnError", R"({"jsonrpc":"2.0","id":-0,"method":"TEcho.Nope"})",
                 error("-0", -32601)},
        TRpcCase{"LastOfRepeatedIdsAsWritten",
                 "{ \"id\" : \"x\" ,\"params\":[\"{\\\"id\\\":3}\"],\"\\u0069d\"\t:\t2.50 , "
                 "\"jsonrpc\":\"2.0\",\"method\":\"TEcho.Echo\"}",
                 R"({"jsonrpc":"2.0","id":2.50,"result":"{\"id\":3}"})"},
        TRpcCase{"StringIdAsWritten",
                 R"({"jsonrpc":"2.0","id":"\u0041\"}","method":"TEcho.Echo","params":["a"]})",
                 R"({"jsonrpc":"2.0","id":"\u0041\"}","result":"a"})"},
        TRpcCase{"NotAnObject", "[1,2]", error("null", -32600)},
        TRpcCase{"WrongVersion", R"({"jsonrpc":"1.0","id":5,"method":"TEcho.Echo","params":["a"]})",
                 error("5", -32600)},
        TRpcCase{"MethodNotText", R"({"jsonrpc":"2.0","id":6,"method":7})", error("6", -32600)},
        TRpcCase{"IdNotScalar", R"({"jsonrpc":"2.0","id":[1],"method":"TEcho.Echo"})",
                 error("null", -32600)},
        TRpcCase{"ParamsNotStructured",
                 R"({"jsonrpc":"2.0","id":7,"method":"TEcho.Echo","params":"a"})",
                 error("7", -32600)},
        TRpcCase{"InvalidNotification", R"({"method":"TEcho.Echo","params":["a"]})",
                 error("null", -32600)},
        TRpcCase{"UnknownClass", R"({"jsonrpc":"2.0","id":8,"method":"TNope.Echo","params":["a"]})",
                 error("8", -32601)},
        TRpcCase{"UnknownMethod", R"({"jsonrpc":"2.0","id":9,"method":"TEcho.Nope"})",
                 error("9", -32601)},
        TRpcCase{"NoClassPart", R"({"jsonrpc":"2.0","id":10,"method":"Echo"})",
                 error("10", -32601)},
        TRpcCase{"TooFewPositional",
                 R"({"jsonrpc":"2.0","id":11,"method":"TEcho.Join","params":["a"]})",
                 error("11", -32602)},
        TRpcCase{
            "MissingNamed",
            R"({"jsonrpc":"2.0","id":12,"method":"TEcho.Join","params":{"AFirst":"a","Other":"b"}})",
            error("12", -32602)},
        TRpcCase{"NamesMatchExactly",
                 R"({"jsonrpc":"2.0","id":13,"method":"TEcho.Echo","params":{"atext":"a"}})",
                 error("13", -32602)},
        TRpcCase{"NotAString", R"({"jsonrpc":"2.0","id":14,"method":"TEcho.Echo","params":[1]})",
                 error("14", -32602)},
        TRpcCase{"ParamsForNone",
                 R"({"jsonrpc":"2.0","id":15,"method":"TProbe.Count","params":["a"]})",
                 error("15", -32602)},
        TRpcCase{"MethodThrows", R"({"jsonrpc":"2.0","id":16,"method":"TEcho.Fail"})",
                 error("16", -32603) + R"("Erro interno: falha de propósito"}})"}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST(RemoteRpcSession, OneInstancePerClassKeptForTheSessionsLifetime) {
    TTestClasses classes;
    const std::string count = R"({"jsonrpc":"2.0","id":1,"method":"TProbe.Count"})";
    {
        TRpcSession first(testRegistry(classes), cMaxMessage);
        TRpcSession second(testRegistry(classes), cMaxMessage);
        // Instances are created on the first call, so two sessions exist but nothing is created
        // yet.
        EXPECT_EQ(classes.FProbe->FCreated, 0) << "created on first call, not before";
        first.handle(count);
        // The notification still runs Count, so the first session's third call returns 3, while
        // the second session's own instance starts at 1.
        first.handle(R"({"jsonrpc":"2.0","method":"TProbe.Count"})");
        EXPECT_EQ(*first.handle(count), R"({"jsonrpc":"2.0","id":1,"result":"3"})");
        EXPECT_EQ(*second.handle(count), R"({"jsonrpc":"2.0","id":1,"result":"1"})");
        // One live instance per session, and leaving the scope destroys both sessions and their
        // instances.
        EXPECT_EQ(classes.FProbe->FLive, 2);
    }
    EXPECT_EQ(classes.FProbe->FLive, 0);
}

TEST(RemoteRpcSession, ReplyOverTheLimitBecomesAnError) {
    TTestClasses classes;
    // With a 100-byte reply limit the short echo fits, but echoing 100 x's cannot, so that reply
    // becomes an internal error that still carries id 2.
    TRpcSession session(testRegistry(classes), 100);
    EXPECT_EQ(*session.handle(request(1, "TEcho.Echo", R"(["short"])")),
              R"({"jsonrpc":"2.0","id":1,"result":"short"})");
    const std::string expected = error("2", -32603);
    EXPECT_EQ(session.handle(request(2, "TEcho.Echo", "[\"" + QString(100, u'x') + "\"]"))
                  ->substr(0, expected.size()),
              expected);
}

// A reply must stay far below the message limit whatever name was called.
TEST(RemoteRpcSession, UnknownMethodNamesAreCutInTheErrorText) {
    TTestClasses classes;
    TRpcSession session(testRegistry(classes), cMaxMessage);
    // A surrogate pair straddles the cut: it is kept whole.
    const QString name = QStringLiteral("TEcho.") + QString(249, u'm') +
                         QStringLiteral("\U0001F600") + QString(100000, u'n');
    // "TEcho." and the 249 m's take 255 UTF-16 units and the emoji two more, so the expected 257
    // units end just after the pair and drop all the n's.
    const auto reply = session.handle(request(1, name));
    ASSERT_TRUE(reply.has_value());
    // Parsing the reply also checks that the cut left well-formed UTF-8.
    const auto json = nlohmann::json::parse(*reply);
    EXPECT_EQ(json["error"]["code"], -32601);
    EXPECT_EQ(QString::fromStdString(json["error"]["message"].get<std::string>()),
              QStringLiteral("Método desconhecido: ") + name.left(257));
}

TEST(RemoteServerClassDef, RejectsMismatchedOrDuplicateNames) {
    // The names list must match the method's parameter count; Echo takes one text, but no name is
    // given.
    EXPECT_THROW(TServerClassDef::of<TEchoService>("TEcho").method("Echo", {}, &TEchoService::Echo),
                 Exception);
    TTestClasses classes;
    // A class given twice, or two methods whose names differ only in ASCII case, fail when the
    // registry is built, matching the case-blind lookup.
    EXPECT_THROW(TServerClassRegistry({classes.echo(), classes.echo()}), Exception);
    EXPECT_THROW(TServerClassRegistry({TServerClassDef::of<TEchoService>("TEcho")
                                           .method("Echo", {"AText"}, &TEchoService::Echo)
                                           .method("ECHO", {"AText"}, &TEchoService::Echo)}),
                 Exception);
}
