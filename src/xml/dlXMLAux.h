#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

// A parsed XML document; the last reference releases it. Nodes taken from a
// document are valid only while a reference to it is held.
using TXMLDocument = std::shared_ptr<pugi::xml_document>;

// Static helpers over point-of-sale answers and other XML documents.
//
// Navigation: children are the direct children in document order; a look-up
// by name returns the first child element whose qualified name ("x:Items") or
// local name ("Items") equals the given name exactly (case-sensitive);
// white-space-only text never forms nodes.
class TXMLAux {
 public:
  // Parses the answer and applies the answer rule. Returns the document on
  // success. Raises Exception with:
  //  - "Error convert Response to XML (stack): <answer>, e.message: <inner>"
  //    when the answer is empty or white space (inner "ref: <ARefName>,
  //    AHTTPResponse = nil") or not well-formed XML (inner: parser message);
  //  - the whole answer text when it has no top-level Tovra7QueryResult;
  //  (in both the answer is quoted with its passwords masked, see MaskPasswords)
  //  - "cmd: <CMD>, ref: <ARefName>, error: <ErrorText>" when its Status is
  //    not "ok" in any letter case.
  static TXMLDocument RaiseIfErrorResponseToXML(const std::string& AResponse,
                                                const std::string& ARefName);

  // The same check, reporting a server error or a missing Tovra7QueryResult
  // by returning false (the document is still handed out); an empty or
  // malformed answer still raises.
  static bool HTTPResponseToXML(const std::string& AHTTPResponse, const std::string& ARefName,
                                TXMLDocument& XMLDoc);

  // Parses text into a new document; raises Exception with the parser's
  // message when it is not well-formed (more than one top-level element
  // included).
  static TXMLDocument LoadXML(const std::string& text);

  // Loads a file into a new document; its encoding follows its byte-order
  // mark (UTF-8 without one). Raises Exception when the file cannot be read
  // or is not well-formed.
  static TXMLDocument LoadXMLFile(const std::string& path);

  // Walks Dir from pNode, taking the first child element of each name in turn.
  // Returns the node reached, or a null node when a name is missing. A null
  // pNode or an empty Dir gives a null node and never raises. With RaiseIfNil a
  // missing name raises "CheckNodeDir <path> not found." (RaiseStack empty) or
  // "CheckNodeDir <path> not found, stack: <RaiseStack>", where <path> lists
  // every name of Dir as "[name]" and RaiseStack is quoted with its passwords
  // masked (see MaskPasswords).
  static pugi::xml_node CheckNodeDir(pugi::xml_node pNode, const std::vector<std::string>& Dir,
                                     bool RaiseIfNil, const std::string& RaiseStack);

  // The attribute's value; empty for a null node or an absent attribute.
  static std::string GetXMLAttr(pugi::xml_node pNode, const std::string& pAttrName);

  // The attribute as a 32-bit integer by the strict conversion (leading blanks,
  // sign, decimal or "$"/"x"/"0x" hexadecimal, nothing after). A null node
  // gives 0. With RaiseIfNil an absent attribute raises "GetXMLAttrInt,
  // attribute[<name>] not found." and a bad text raises "GetXMLAttrInt, convert
  // attribute[<name>] = <text> error. Val.ErrorCode = <position>"; without it
  // they give 0 and the value converted before the bad character.
  static std::int32_t GetXMLAttrInt(pugi::xml_node pNode, const std::string& pAttrName,
                                    bool RaiseIfNil);

  // The text content of the first child element pValueName; empty for a null
  // node. With RaiseIfNil a missing child raises "GetXMLText, node[<name>] not
  // found.".
  static std::string GetXMLText(pugi::xml_node pNode, const std::string& pValueName,
                                bool RaiseIfNil);

  // The first child element of pNode whose qualified or local name is exactly
  // name (null node if none).
  static pugi::xml_node ChildByName(pugi::xml_node pNode, const std::string& name);

  // The XML text of a node, written without indentation or added line breaks.
  static std::string NodeXML(pugi::xml_node pNode);

  // The text content of a node: all text and CDATA below it, in document
  // order; empty for a null node.
  static std::string NodeText(pugi::xml_node pNode);

  // AText with the value of every attribute, and the content of every
  // element, whose name contains "pass" in any letter case replaced by
  // "***"; everything else is kept byte for byte. Works on any text, also on
  // one that is not well-formed: a value or element that does not end is
  // masked up to the end of the text. Used wherever an answer or document is
  // quoted in an error message, so that no password reaches a log.
  static std::string MaskPasswords(std::string_view AText);

 private:
  // The answer rule shared by RaiseIfErrorResponseToXML and HTTPResponseToXML:
  // true on success; false with the error text for a server error or a missing
  // Tovra7QueryResult. XMLDoc receives the document whenever parsing worked.
  // Raises for an empty or malformed answer.
  static bool TryResponseToXML(const std::string& AResponse, const std::string& ARefName,
                               std::string& AErrorText, TXMLDocument& XMLDoc);
};
