// Point-of-sale answers: the answer rule (RaiseIfErrorResponseToXML,
// HTTPResponseToXML), the path walk and the attribute and text reads of
// TXMLAux, and the reading of the inventory connection item
// (ReadMerkoConfig).
//
// Input: NUL-separated texts: the answer, then optionally a path of element
// names joined by "/", an attribute name and a reference label.

#include <cstdint>
#include <string>
#include <vector>

#include "config/pluginConfigRead.h"
#include "config/pluginHTTPAuth.h"
#include "frame/pluginException.h"
#include "frame/pluginGlobalFunc.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "xml/dlXMLAux.h"

namespace {

// Every '/' ends a name, so the result always has at least one name: "" gives one empty name and
// "a//b" gives "a", "", "b".
std::vector<std::string> SplitPath(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (char c : text) {
    if (c == '/') {
      names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  names.push_back(name);
  return names;
}

// Same prefix test as the inventory harness; a shorter text never matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The walk with and without raising must agree, and a node it reaches must
// carry the last name of the path.
pugi::xml_node CheckWalk(pugi::xml_node from, const std::vector<std::string>& path,
                         const std::string& stack) {
  // The walk that never raises is the reference for the raising one.
  pugi::xml_node quiet = TXMLAux::CheckNodeDir(from, path, false, "");
  std::string bracketed;
  // A path a, b gives "[a][b]", which the raised message must carry in full after "CheckNodeDir ".
  for (const std::string& name : path) bracketed += "[" + name + "]";
  try {
    pugi::xml_node loud = TXMLAux::CheckNodeDir(from, path, true, stack);
    FUZZ_CHECK(loud == quiet, "CheckNodeDir gives another node when it may raise");
  } catch (const Exception& e) {
    // Raising is allowed only when the quiet walk found nothing and started from a real node.
    FUZZ_CHECK(!quiet && from && !path.empty(), "CheckNodeDir raised for a path it can walk");
    std::string expected = "CheckNodeDir " + bracketed + " not found";
    FUZZ_CHECK(StartsWith(e.Message(), expected),
               "path error \"" + Printable(e.Message()) + "\" does not name the whole path");
  }
  if (quiet) {
    const std::string& last = path.back();
    std::string qualified = quiet.name();
    // A namespace prefix is allowed, so <soap:Items> counts as ending on "Items".
    size_t colon = qualified.find(':');
    bool named =
        qualified == last || (colon != std::string::npos && qualified.substr(colon + 1) == last);
    FUZZ_CHECK(named,
               "walk ended on <" + Printable(qualified) + "> for \"" + Printable(last) + "\"");
  }
  return quiet;
}

void CheckReads(pugi::xml_node node, const std::string& attr) {
  std::string text = TXMLAux::GetXMLAttr(node, attr);
  bool present = node && node.attribute(attr.c_str());
  FUZZ_CHECK(present || text.empty(), "an absent attribute reads as text");
  std::int32_t expected = 0;
  // The checks below treat a zero returned position as a text that converted in full.
  int position = StrToInt32Val(text, expected);
  std::int32_t quiet = TXMLAux::GetXMLAttrInt(node, attr, false);
  // A quiet read of a present attribute must equal the plain conversion; absent attributes and
  // null nodes are not compared.
  FUZZ_CHECK(!node || !present || quiet == expected, "GetXMLAttrInt differs from the conversion");
  try {
    std::int32_t loud = TXMLAux::GetXMLAttrInt(node, attr, true);
    FUZZ_CHECK(!node || (present && position == 0), "GetXMLAttrInt accepted a bad attribute");
    FUZZ_CHECK(loud == quiet, "GetXMLAttrInt gives another value when it may raise");
  } catch (const Exception& e) {
    FUZZ_CHECK(node && (!present || position != 0), "GetXMLAttrInt raised for a good attribute");
    FUZZ_CHECK(StartsWith(e.Message(), "GetXMLAttrInt, "), "unexpected GetXMLAttrInt message");
  }
  // Here the name is looked up as a child element, and raising is allowed only for a real node
  // without such a child.
  std::string quietText = TXMLAux::GetXMLText(node, attr, false);
  try {
    FUZZ_CHECK(TXMLAux::GetXMLText(node, attr, true) == quietText, "GetXMLText differs");
  } catch (const Exception& e) {
    FUZZ_CHECK(node && !TXMLAux::ChildByName(node, attr), "GetXMLText raised for a child");
  }
  // The serialized node is not compared; the call is made only for what it may raise.
  TXMLAux::NodeXML(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  std::vector<std::string> parts = SplitAtNul(data, size);
  const std::string& answer = parts[0];
  const std::vector<std::string> path =
      SplitPath(parts.size() > 1 ? parts[1] : "Tovra7QueryResult/Tovra7Reference/Items/Item");
  const std::string attr = parts.size() > 2 ? parts[2] : "Ident";
  const std::string refName = parts.size() > 3 ? parts[3] : "MERKOCONFIGS";

  TXMLDocument doc;
  bool accepted = false;
  std::string ruleError;
  try {
    // The rule's message is kept so malformed answers can be checked for the parse prefix.
    doc = TXMLAux::RaiseIfErrorResponseToXML(answer, refName);
    accepted = true;
  } catch (const Exception& e) {
    ruleError = e.Message();
  }
  if (accepted) {
    FUZZ_CHECK(doc, "the answer rule accepted an answer without a document");
    // An accepted answer must have a Tovra7QueryResult child whose Status is "ok" in any letter
    // case.
    pugi::xml_node result = TXMLAux::ChildByName(*doc, "Tovra7QueryResult");
    FUZZ_CHECK(result, "accepted answer has no Tovra7QueryResult");
    FUZZ_CHECK(LowerAscii(TXMLAux::GetXMLAttr(result, "Status")) == "ok",
               "accepted answer has no Status ok");
  }

  // The answers the rule cannot parse at all: empty ones and those the XML
  // reader refuses.
  bool malformed = Trim(answer).empty();
  try {
    if (!malformed) TXMLAux::LoadXML(answer);
  } catch (const Exception&) {
    malformed = true;
  }
  // Malformed answers must be refused with the parse message; well-formed ones may still be
  // refused for other reasons.
  FUZZ_CHECK(!malformed || StartsWith(ruleError, "Error convert Response to XML (stack): "),
             "an answer that does not parse gave \"" + Printable(ruleError) + "\"");
  TXMLDocument second;
  try {
    // HTTPResponseToXML reports refusal through its result instead of raising, so its result must
    // match the rule's verdict.
    bool ok = TXMLAux::HTTPResponseToXML(answer, refName, second);
    FUZZ_CHECK(!malformed, "HTTPResponseToXML accepted what the answer rule could not parse");
    FUZZ_CHECK(ok == accepted, "HTTPResponseToXML and RaiseIfErrorResponseToXML disagree");
    FUZZ_CHECK(second, "HTTPResponseToXML parsed but handed out no document");
  } catch (const Exception& e) {
    FUZZ_CHECK(malformed,
               "HTTPResponseToXML raised for a well-formed answer: " + Printable(e.Message()));
  }

  if (second) {
    pugi::xml_node node = CheckWalk(*second, path, answer);
    CheckReads(node, attr);
    // The reads run on both the walk's end and the root element, so a null node and a real one are
    // both covered.
    CheckReads(second->document_element(), attr);
    TXMLAux::NodeText(second->document_element());
  }

  // The connection item: filled from the first Item, or the final report.
  TConnectParam connection;
  try {
    // ReadMerkoConfig may accept only what the answer rule accepts, and must fill the host from
    // the first Item.
    ReadMerkoConfig(answer, connection);
    FUZZ_CHECK(accepted, "ReadMerkoConfig accepted an answer the answer rule refuses");
    pugi::xml_node item = TXMLAux::CheckNodeDir(
        *doc, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, false, "");
    FUZZ_CHECK(item, "ReadMerkoConfig read a missing Item");
    std::string host = TXMLAux::GetXMLAttr(item, "MerkoHost");
    std::string port = TXMLAux::GetXMLAttr(item, "MerkoHttpPort");
    // Host "h" with port "80" gives "h:80"; if either is empty the MerkoServ attribute is used as
    // it stands.
    std::string expected =
        !host.empty() && !port.empty() ? host + ":" + port : TXMLAux::GetXMLAttr(item, "MerkoServ");
    FUZZ_CHECK(connection.host() == expected,
               "inventory address \"" + Printable(connection.host()) + "\"");
  } catch (const THaltForTesting& halt) {
    // A refusal ends through the final report, whose text must start with the ReadMerkoConfig
    // prefix.
    FUZZ_CHECK(StartsWith(halt.error, "TPluginFunc.ReadMerkoConfig, "),
               "unexpected final report: " + Printable(halt.error));
  }
  return 0;
}
