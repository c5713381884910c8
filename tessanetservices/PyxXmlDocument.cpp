/*
 * Wraps libxml2 trees. TPyxXmlDocument owns one xmlDoc and frees it, while TPyxXmlElement is a
 * non-owning handle to one of its nodes, valid only while the document lives. Documents come
 * either from parse or from the root-name constructor. parse reads the bytes as Windows-1252,
 * refuses any DOCTYPE and throws TPyxXmlError on bad input. toUtf8 writes a document back with a
 * declaration naming its stored encoding.
 */
#include "PyxXmlDocument.h"

#include "TextEncoding.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace {

const xmlChar* xml(const QByteArray& AUtf8) {
    return reinterpret_cast<const xmlChar*>(AUtf8.constData());
}

QString fromXml(const xmlChar* AText) {
    // libxml2 returns null for absent content or attributes, and both become a null QString.
    return AText ? QString::fromUtf8(reinterpret_cast<const char*>(AText)) : QString();
}

void initialiseLibrary() {
    // libxml2 wants its globals set up once, before threads parse.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

struct TParseState {
    // Reaches the SAX callback through the context's _private pointer, since the callback receives
    // only the parser context.
    bool FDoctype = false;
};

// A DOCTYPE could declare entities; the parse stops at it.
void refuseDoctype(void* AContext, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* context = static_cast<xmlParserCtxtPtr>(AContext);
    static_cast<TParseState*>(context->_private)->FDoctype = true;
    xmlStopParser(context);
}

QString parseErrorText(xmlParserCtxtPtr AContext) {
    const xmlError* error = xmlCtxtGetLastError(AContext);
    if (!error || !error->message)
        return QStringLiteral("Documento XML mal-formado.");
    return QStringLiteral("Documento XML mal-formado na linha %1: %2")
        .arg(error->line)
        .arg(QString::fromUtf8(error->message).trimmed());
}

bool isElement(const xmlNode* ANode) {
    return ANode && ANode->type == XML_ELEMENT_NODE;
}

} // namespace

QString TPyxXmlElement::name() const {
    return FNode ? fromXml(FNode->name) : QString();
}

QString TPyxXmlElement::text() const {
    if (!FNode)
        return {};
    // xmlNodeGetContent joins all descendant text into a copy the caller must xmlFree.
    xmlChar* content = xmlNodeGetContent(FNode);
    const QString text = fromXml(content);
    xmlFree(content);
    return text;
}

QString TPyxXmlElement::attribute(const QString& AName) const {
    if (!FNode)
        return {};
    xmlChar* value = xmlGetProp(FNode, xml(AName.toUtf8()));
    const QString text = fromXml(value);
    xmlFree(value);
    return text;
}

TPyxXmlElement TPyxXmlElement::firstChild(const QString& AName) const {
    if (!FNode)
        return {};
    const QByteArray name = AName.toUtf8();
    // Only direct children are searched, and only elements; text and comment nodes are skipped.
    for (xmlNode* child = FNode->children; child; child = child->next) {
        if (isElement(child) && xmlStrEqual(child->name, xml(name)))
            return TPyxXmlElement(child);
    }
    return {};
}

std::vector<TPyxXmlElement> TPyxXmlElement::children() const {
    std::vector<TPyxXmlElement> elements;
    for (xmlNode* child = FNode ? FNode->children : nullptr; child; child = child->next) {
        if (isElement(child))
            elements.emplace_back(child);
    }
    return elements;
}

TPyxXmlElement TPyxXmlElement::appendElement(const QString& AName) {
    // With null content the new child is empty, and the returned handle points into this document.
    return TPyxXmlElement(xmlNewChild(FNode, nullptr, xml(AName.toUtf8()), nullptr));
}

void TPyxXmlElement::appendText(const QString& AText) {
    const QByteArray text = AText.toUtf8();
    xmlAddChild(FNode, xmlNewDocTextLen(FNode->doc, xml(text), static_cast<int>(text.size())));
}

void TPyxXmlElement::appendCData(const QString& AText) {
    const QByteArray text = AText.toUtf8();
    // CDATA keeps the text unescaped in the output, so messages with '<' or '&' go through as
    // written.
    xmlAddChild(FNode, xmlNewCDataBlock(FNode->doc, xml(text), static_cast<int>(text.size())));
}

void TPyxXmlElement::setAttribute(const QString& AName, const QString& AValue) {
    xmlSetProp(FNode, xml(AName.toUtf8()), xml(AValue.toUtf8()));
}

TPyxXmlDocument::TPyxXmlDocument(_xmlDoc* ADoc)
    : FDoc(ADoc) {}

TPyxXmlDocument::TPyxXmlDocument(const QString& ARootName, const QString& AEncoding) {
    initialiseLibrary();
    FDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    // toUtf8 only names this encoding in the declaration; the nodes are dumped as libxml2 stores
    // them, in UTF-8.
    FDoc->encoding = xmlStrdup(xml(AEncoding.toUtf8()));
    xmlDocSetRootElement(FDoc, xmlNewDocNode(FDoc, nullptr, xml(ARootName.toUtf8()), nullptr));
}

TPyxXmlDocument::~TPyxXmlDocument() {
    xmlFreeDoc(FDoc);
}

std::unique_ptr<TPyxXmlDocument> TPyxXmlDocument::parse(std::string_view ABytes) {
    initialiseLibrary();
    // Every byte is read as Windows-1252 and re-encoded as UTF-8, whatever the document declares.
    const QByteArray text =
        TTextEncoding::fromWindows1252(
            QByteArray::fromRawData(ABytes.data(), static_cast<qsizetype>(ABytes.size())))
            .toUtf8();
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(),
                                                                               &xmlFreeParserCtxt);
    if (!context)
        throw TPyxXmlError(QStringLiteral("Memória insuficiente para ler o documento XML."));
    TParseState state;
    // state lives on this stack frame and is read through the context only while xmlCtxtReadMemory
    // runs.
    context->_private = &state;
    // Any <!DOCTYPE ...> now calls refuseDoctype, which stops the parse.
    context->sax->internalSubset = refuseDoctype;
    // The text is UTF-8 now, whatever its declaration says.
    xmlDocPtr doc = xmlCtxtReadMemory(
        context.get(), text.constData(), static_cast<int>(text.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
    // Wrapped at once, so the tree is freed when either throw below fires.
    auto result = std::unique_ptr<TPyxXmlDocument>(doc ? new TPyxXmlDocument(doc) : nullptr);
    // Checked first, because the stopped parse would otherwise be reported as a generic malformed
    // document.
    if (state.FDoctype)
        throw TPyxXmlError(QStringLiteral("Documento XML com DOCTYPE não é aceito."));
    // A returned tree is also refused when the context marks it not well-formed or when it has no
    // root element.
    if (!result || !context->wellFormed || !xmlDocGetRootElement(doc))
        throw TPyxXmlError(parseErrorText(context.get()));
    return result;
}

TPyxXmlElement TPyxXmlDocument::root() const {
    return TPyxXmlElement(xmlDocGetRootElement(FDoc));
}

std::string TPyxXmlDocument::toUtf8() const {
    // The declaration is written by hand so it names the stored encoding: version "1.0" with
    // encoding "utf-8" gives <?xml version="1.0" encoding="utf-8"?>, with no newline before the
    // root.
    std::string out = "<?xml version=\"";
    out.append(FDoc->version ? reinterpret_cast<const char*>(FDoc->version) : "1.0");
    out.append("\"");
    if (FDoc->encoding) {
        out.append(" encoding=\"");
        out.append(reinterpret_cast<const char*>(FDoc->encoding));
        out.append("\"");
    }
    out.append("?>");
    xmlNode* rootNode = xmlDocGetRootElement(FDoc);
    if (!rootNode)
        return out;
    const std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(),
                                                                      &xmlBufferFree);
    // Level 0 and format 0 add no indentation or whitespace.
    xmlNodeDump(buffer.get(), FDoc, rootNode, 0, 0);
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
               static_cast<std::size_t>(xmlBufferLength(buffer.get())));
    return out;
}

QString TPyxXmlDocument::toText() const {
    const std::string utf8 = toUtf8();
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
