/*
 * Tests TPyxXmlDocument, which builds a document from a root name and an encoding, and parses byte
 * strings into elements. Writing is compared byte for byte: the declaration and the root follow
 * each other with no whitespace, and an empty root is self-closed. Parsing reads each input byte
 * as one Windows-1252 character, whatever the declaration says. Any DOCTYPE or malformed input is
 * refused with a TPyxXmlError whose message is in Portuguese.
 */
#include "PyxXmlDocument.h"

#include <gtest/gtest.h>

namespace {

TEST(PyxXmlDocument, WritesTheDeclarationAndTheRootWithoutAnythingBetween) {
    TPyxXmlDocument reply(QStringLiteral("pyx-xml-resposta"), QStringLiteral("utf-8"));
    reply.root().appendElement(QStringLiteral("isShutdownTime")).appendCData(QStringLiteral("-1"));
    EXPECT_EQ(reply.toUtf8(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><pyx-xml-resposta>"
                              "<isShutdownTime><![CDATA[-1]]></isShutdownTime></pyx-xml-resposta>");

    // The encoding only goes into the declaration text; toText returns it as a QString.
    const TPyxXmlDocument request(QStringLiteral("pyx-xml-pedido"), QStringLiteral("windows-1252"));
    EXPECT_EQ(request.toText(), QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                                               "<pyx-xml-pedido/>"));
}

TEST(PyxXmlDocument, EscapesTextAndKeepsCDataWholeEvenWithItsEndMarkInside) {
    TPyxXmlDocument document(QStringLiteral("r"), QStringLiteral("utf-8"));
    document.root().appendElement(QStringLiteral("t")).appendText(QStringLiteral("a<b&c"));
    // The text holds "]]>", which cannot sit inside one CDATA section; getting it back whole shows
    // that the writer splits the section around it.
    document.root().appendElement(QStringLiteral("c")).appendCData(QStringLiteral("x]]>y ç"));
    const std::string bytes = document.toUtf8();
    EXPECT_NE(bytes.find("<t>a&lt;b&amp;c</t>"), std::string::npos);
    // The output is UTF-8, but parse reads bytes as Windows-1252, so the text is turned back into
    // Latin-1 bytes first; 'ç' survives because Latin-1 holds it.
    const auto back =
        TPyxXmlDocument::parse(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))
                                   .toLatin1()
                                   .toStdString());
    EXPECT_EQ(back->root().firstChild(QStringLiteral("c")).text(), QStringLiteral("x]]>y ç"));
}

TEST(PyxXmlDocument, ReadsEachByteAsOneWindows1252Character) {
    // "ç" as one byte, "€" as 0x80, and the two bytes of UTF-8 "é" as two characters.
    const auto document = TPyxXmlDocument::parse(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><p a=\"\xe7\">\xe7\x80\xc3\xa9</p>");
    EXPECT_EQ(document->root().name(), QStringLiteral("p"));
    EXPECT_EQ(document->root().text(), QStringLiteral("ç€Ã©"));
    EXPECT_EQ(document->root().attribute(QStringLiteral("a")), QStringLiteral("ç"));
}

TEST(PyxXmlDocument, FindsChildElementsByName) {
    // children() returns elements only: the text and the comment are skipped, leaving a, b and a.
    const auto document = TPyxXmlDocument::parse("<r>text<a>1</a><!-- c --><b>2</b><a>3</a></r>");
    const TPyxXmlElement root = document->root();
    EXPECT_EQ(root.firstChild(QStringLiteral("a")).text(), QStringLiteral("1"));
    // A missing child comes back as a null element instead of throwing.
    EXPECT_TRUE(root.firstChild(QStringLiteral("z")).isNull());
    ASSERT_EQ(root.children().size(), 3u);
    EXPECT_EQ(root.children()[2].text(), QStringLiteral("3"));
}

class MalformedDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedDocument, IsRefused) {
    EXPECT_THROW(TPyxXmlDocument::parse(GetParam()), TPyxXmlError);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, MalformedDocument,
    ::testing::Values("", "   ", "not xml", "<a>", "<a></b>", "<a/><b/>", "<a>&undefined;</a>",
                      "\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15",
                      // Every DOCTYPE, harmless or not: no DTD is ever read.
                      "<!DOCTYPE a><a/>", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
                      "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>",
                      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
                      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
                      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
                      "<lolz>&lol3;</lolz>"));

TEST(PyxXmlDocument, SaysWhyADocumentWasRefused) {
    try {
        TPyxXmlDocument::parse("<!DOCTYPE a><a/>");
        FAIL();
    } catch (const TPyxXmlError& AError) {
        EXPECT_EQ(AError.message(), QStringLiteral("Documento XML com DOCTYPE não é aceito."));
    }
    try {
        // The closing tag sits after the newline, and the message names that line as 2.
        TPyxXmlDocument::parse("<a>\n</b>");
        FAIL();
    } catch (const TPyxXmlError& AError) {
        EXPECT_TRUE(
            AError.message().startsWith(QStringLiteral("Documento XML mal-formado na linha 2: ")))
            << AError.message().toStdString();
    }
}

} // namespace
