/*
 * Parses UTF-8 text into a shared pugixml document, finds a direct child element by name, and
 * prints a node as raw XML. LoadXML raises "EXMLParseError" with pugixml's description and byte
 * offset on a parse failure, and also when no element exists. Nodes taken from the result stay
 * valid only while the returned pointer is held.
 */
#include "pos/dlXMLAux.h"

#include <sstream>

#include "frame/pluginException.h"
#include "frame/textUtil.h"

TXMLDocument TXMLAux::LoadXML(const std::string& text) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = doc->load_buffer(text.data(), text.size(), pugi::parse_default,
                                                   pugi::encoding_utf8);
  if (!result) {
    throw Exception(Format("%s (at offset %d)", {result.description(), std::int64_t{result.offset}}),
                    "EXMLParseError");
  }
  if (!doc->document_element()) throw Exception("No document element found", "EXMLParseError");
  return doc;
}

pugi::xml_node TXMLAux::ChildByName(pugi::xml_node pNode, const std::string& name) {
  if (!pNode) return {};
  for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling()) {
    // Only element nodes are compared, and the whole name must match exactly, so a prefixed
    // "x:Items" is found only by "x:Items".
    if (child.type() == pugi::node_element && name == child.name()) return child;
  }
  return {};
}

std::string TXMLAux::NodeXML(pugi::xml_node pNode) {
  std::ostringstream out;
  pNode.print(out, "", pugi::format_raw);
  return out.str();
}
