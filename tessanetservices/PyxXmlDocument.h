#pragma once

#include "Exception.h"

#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

// A request document that is not well-formed XML, or carries a DOCTYPE.
class TPyxXmlError final : public Exception {
public:
    using Exception::Exception;
};

// An element of a TPyxXmlDocument; valid while the document lives.
class TPyxXmlElement final {
public:
    TPyxXmlElement() = default;
    explicit TPyxXmlElement(_xmlNode* ANode)
        : FNode(ANode) {}

    bool isNull() const { return FNode == nullptr; }
    QString name() const;
    // The text of the element and everything below it.
    QString text() const;
    QString attribute(const QString& AName) const;
    // The first child element named AName, or a null element.
    TPyxXmlElement firstChild(const QString& AName) const;
    std::vector<TPyxXmlElement> children() const;

    TPyxXmlElement appendElement(const QString& AName);
    // Adds a text node (escaped as needed).
    void appendText(const QString& AText);
    // Adds one CDATA section holding AText.
    void appendCData(const QString& AText);
    void setAttribute(const QString& AName, const QString& AValue);

private:
    _xmlNode* FNode = nullptr;
};

// An XML document: a declaration (version "1.0" and an encoding) and a root element.
class TPyxXmlDocument final {
public:
    // A new document with the root element ARootName, declared in AEncoding.
    TPyxXmlDocument(const QString& ARootName, const QString& AEncoding);
    ~TPyxXmlDocument();
    TPyxXmlDocument(const TPyxXmlDocument&) = delete;
    TPyxXmlDocument& operator=(const TPyxXmlDocument&) = delete;

    // Reads each byte as one windows-1252 character, whatever the document declares.
    // No DTD, no entity expansion, no network. Raises TPyxXmlError when the bytes are
    // not a well-formed document or hold a DOCTYPE.
    static std::unique_ptr<TPyxXmlDocument> parse(std::string_view ABytes);

    TPyxXmlElement root() const;
    // Declaration and root element as text (for traces).
    QString toText() const;
    // Declaration and root element in UTF-8, the declaration naming the document's encoding.
    std::string toUtf8() const;

private:
    explicit TPyxXmlDocument(_xmlDoc* ADoc);

    _xmlDoc* FDoc;
};
