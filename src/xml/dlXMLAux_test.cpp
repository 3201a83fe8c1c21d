/*
 * Checks TXMLAux through its public methods with table-driven gtest cases; each row pairs an input
 * with the expected result or raised message. RaisedMessage turns a raise into a comparable
 * optional string, so success and failure rows share one loop. The tests cover the answer rule,
 * parse failures, deep nesting, path walking, password masking both in text and in error messages,
 * and the attribute and text readers.
 */
#include "xml/dlXMLAux.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/pluginException.h"

namespace {

// The message of the Exception that f raises, or nullopt when it raises none.
template <typename F>
std::optional<std::string> RaisedMessage(F f) {
  // Only Exception is caught; any other exception escapes and fails the test.
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return std::nullopt;
}

TEST(AnswerRule, SuccessFailureAndParseErrors) {
  const std::string html =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>";
  struct Case {
    std::string answer;
    std::string ref;
    std::optional<std::string> error;  // nullopt: success
  };
  // Status is matched case-insensitively but exactly, so "Ok " with a trailing blank counts as a
  // server error. A byte-order mark, an XML declaration and CRLF line breaks still parse. The
  // whole answer becomes the message when the root is not exactly Tovra7QueryResult, or when that
  // element is nested.
  const std::vector<Case> cases = {
      {R"(<Tovra7QueryResult Status="Ok"/>)", "", std::nullopt},
      {R"(<?xml version="1.0"?><Tovra7QueryResult Status="OK"/>)", "", std::nullopt},
      {"\xEF\xBB\xBF<Tovra7QueryResult Status=\"ok\">\r\n  <Function "
       "name=\"x\"/>\r\n</Tovra7QueryResult>",
       "", std::nullopt},
      {R"(<Tovra7QueryResult Status="Error" CMD="GetRefData" ErrorText="no such item"/>)",
       "CategList", "cmd: GetRefData, ref: CategList, error: no such item"},
      {R"(<Tovra7QueryResult/>)", "MERKOCONFIGS", "cmd: , ref: MERKOCONFIGS, error: "},
      {R"(<Tovra7QueryResult Status="Ok " CMD="GetFunctions"/>)", "",
       "cmd: GetFunctions, ref: , error: "},
      // No top-level Tovra7QueryResult: the whole answer is the message.
      {html, "Modifiers", html},
      {R"(<Answer><Tovra7QueryResult Status="Ok"/></Answer>)", "",
       R"(<Answer><Tovra7QueryResult Status="Ok"/></Answer>)"},
      {R"(<tovra7queryresult Status="Ok"/>)", "", R"(<tovra7queryresult Status="Ok"/>)"},
      {" \r\n\t ", "CategList",
       "Error convert Response to XML (stack):  \r\n\t , e.message: ref: CategList, AHTTPResponse "
       "= nil"},
      {"", "", "Error convert Response to XML (stack): , e.message: ref: , AHTTPResponse = nil"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error;
    TXMLDocument doc;
    // doc is assigned only when nothing raises, so it stays empty on failure rows.
    error = RaisedMessage([&] { doc = TXMLAux::RaiseIfErrorResponseToXML(c.answer, c.ref); });
    EXPECT_EQ(error, c.error) << c.answer;
    if (!c.error) {
      // child() looks up by exact name from the document node, so this confirms that the root
      // element itself is Tovra7QueryResult.
      EXPECT_TRUE(doc && doc->child("Tovra7QueryResult")) << c.answer;
    }
  }
}

TEST(AnswerRule, MalformedAnswersCarryTheAnswerAndTheParserMessage) {
  // Each answer is expected to fail at parsing: plain text, an answer cut off inside an attribute,
  // two top-level elements, and an embedded NUL byte.
  const std::vector<std::string> answers = {
      "Service temporarily unavailable",
      R"(<Tovra7QueryResult Status="Ok"><Tovra7Reference><Items><Item Name="Бор)",  // cut off
      R"(<Tovra7QueryResult Status="Ok"/><Tovra7QueryResult Status="Ok"/>)",
      std::string("<Tovra7QueryResult Status=\"Ok\">") + '\0' + "</Tovra7QueryResult>",
  };
  for (const std::string& answer : answers) {
    std::optional<std::string> error =
        RaisedMessage([&] { TXMLAux::RaiseIfErrorResponseToXML(answer, "X"); });
    ASSERT_TRUE(error) << answer;
    // None of these answers holds a password name, so masking leaves them unchanged and the prefix
    // can be built from the raw answer.
    const std::string prefix = "Error convert Response to XML (stack): " + answer + ", e.message: ";
    EXPECT_EQ(error->substr(0, prefix.size()), prefix);
    // Only the prefix is pinned down; the parser's wording after it is not, only that some text
    // follows.
    EXPECT_GT(error->size(), prefix.size()) << "the parser message is missing";
  }
}

TEST(AnswerRule, HTTPResponseToXMLReportsServerErrorsByItsResult) {
  TXMLDocument doc;
  // "oK" passes because Status is compared in lowercase.
  EXPECT_TRUE(TXMLAux::HTTPResponseToXML(R"(<Tovra7QueryResult Status="oK"/>)", "", doc));
  EXPECT_TRUE(doc);
  EXPECT_FALSE(
      TXMLAux::HTTPResponseToXML(R"(<Tovra7QueryResult Status="Error" ErrorText="x"/>)", "", doc));
  EXPECT_TRUE(doc) << "the document is handed out also on failure";
  // A well-formed answer without Tovra7QueryResult gives false instead of raising.
  EXPECT_FALSE(TXMLAux::HTTPResponseToXML("<html/>", "", doc));
  // White-space-only and malformed answers still raise through this method.
  EXPECT_TRUE(RaisedMessage([&] { TXMLAux::HTTPResponseToXML("  ", "R", doc); }));
  EXPECT_TRUE(RaisedMessage([&] { TXMLAux::HTTPResponseToXML("<a>", "R", doc); }));
}

TEST(AnswerRule, DeeplyNestedAnswerIsReadWithoutExhaustingTheStack) {
  // There are 200000 nested elements, which NodeText must walk without recursion.
  const int depth = 200000;
  std::string answer = R"(<Tovra7QueryResult Status="Ok">)";
  for (int i = 0; i < depth; ++i) answer += "<n>";
  answer += "x";
  for (int i = 0; i < depth; ++i) answer += "</n>";
  answer += "</Tovra7QueryResult>";
  TXMLDocument doc = TXMLAux::RaiseIfErrorResponseToXML(answer, "");
  EXPECT_EQ(TXMLAux::NodeText(doc->document_element()), "x");
  // format_raw adds no indentation or line breaks, and the answer has neither. So printing the
  // root reproduces the answer byte for byte, and the sizes match.
  EXPECT_EQ(TXMLAux::NodeXML(doc->document_element()).size(), answer.size());
}

TEST(CheckNodeDir, WalksFindsAndReportsThePath) {
  TXMLDocument doc = TXMLAux::LoadXML(
      R"(<Tovra7QueryResult><Tovra7Reference><items/><Items><Item n="1"/><Item n="2"/></Items>)"
      R"(<x:Other/></Tovra7Reference></Tovra7QueryResult>)");
  // root is the document node, so each path starts with the root element's own name.
  const pugi::xml_node root = *doc;
  struct Case {
    pugi::xml_node from;
    std::vector<std::string> dir;
    bool raise;
    std::string stack;
    std::string foundAttr;  // attribute n of the node reached ("" for none)
    bool found;
    std::optional<std::string> error;
  };
  // The rows cover a full walk ending at the first Item (n="1"), an empty Dir, a null start node,
  // a local-name match of "x:Other", a missing name with and without raising, and a case mismatch
  // that quotes the stack.
  const std::vector<Case> cases = {
      {root, {"Tovra7QueryResult", "Tovra7Reference", "Items", "Item"}, true, "", "1", true, {}},
      {root, {}, true, "", "", false, {}},
      {pugi::xml_node(), {"Tovra7QueryResult"}, true, "", "", false, {}},
      {root, {"Tovra7QueryResult", "Tovra7Reference", "Other"}, true, "", "", true, {}},
      {root, {"Missing", "Tovra7Reference", "Items"}, false, "", "", false, {}},
      {root,
       {"Missing", "Tovra7Reference", "Items"},
       true,
       "",
       "",
       false,
       "CheckNodeDir [Missing][Tovra7Reference][Items] not found."},
      {root,
       {"Tovra7QueryResult", "Tovra7Reference", "ITEMS"},
       true,
       "<stack/>",
       "",
       false,
       "CheckNodeDir [Tovra7QueryResult][Tovra7Reference][ITEMS] not found, stack: <stack/>"},
  };
  for (const auto& c : cases) {
    std::string where;
    for (const auto& d : c.dir) where += "/" + d;
    pugi::xml_node node;
    std::optional<std::string> error =
        RaisedMessage([&] { node = TXMLAux::CheckNodeDir(c.from, c.dir, c.raise, c.stack); });
    EXPECT_EQ(error, c.error) << where;
    EXPECT_EQ(static_cast<bool>(node), c.found) << where;
    // GetXMLAttr on a null node gives "", which lets the same check run on rows that find nothing.
    EXPECT_EQ(TXMLAux::GetXMLAttr(node, "n"), c.foundAttr) << where;
  }
  // "items" stands before "Items" but is not found by that name.
  EXPECT_EQ(TXMLAux::ChildByName(root.first_child().first_child(), "Items").first_child().name(),
            std::string("Item"));
}

TEST(MaskPasswords, HidesPasswordValuesAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string masked;
  };
  // The rows cover matches of different case and quoting, element content, and cut-off text. The
  // last three rows pass through unchanged: a bare '<' in plain text, empty text, and non-ASCII
  // values with no password name.
  const std::vector<Case> cases = {
      {R"(<Item MerkoHost="h" MerkoUser="u" MerkoPass="Секрет 1" MerkoHttpPort="8084"/>)",
       R"(<Item MerkoHost="h" MerkoUser="u" MerkoPass="***" MerkoHttpPort="8084"/>)"},
      {"<callback><HTTPUserName>admin</HTTPUserName><HTTPPassword>s&amp;1</HTTPPassword>"
       "</callback>",
       "<callback><HTTPUserName>admin</HTTPUserName><HTTPPassword>***</HTTPPassword></callback>"},
      // Any name that contains "pass" in any letter case; single quotes and
      // blanks around "=".
      {"<a PASSWORD = 'x' passwd=\"y\" x:OldPass=\"z\" pas=\"keep\"/>",
       "<a PASSWORD = '***' passwd=\"***\" x:OldPass=\"***\" pas=\"keep\"/>"},
      {"<x:PassPhrase a=\"1\"><part>a</part>b<![CDATA[c]]></x:PassPhrase ><y>keep</y>",
       "<x:PassPhrase a=\"1\">***</x:PassPhrase ><y>keep</y>"},
      {"<Password/><Password></Password><Pass2>x</Pass2>",
       "<Password/><Password>***</Password><Pass2>***</Pass2>"},
      // Comments, declarations and CDATA sections are kept as they are.
      {"<?xml version=\"1.0\"?><!-- MerkoPass=\"c\" --><![CDATA[<p pass=\"d\">]]>",
       "<?xml version=\"1.0\"?><!-- MerkoPass=\"c\" --><![CDATA[<p pass=\"d\">]]>"},
      // Texts cut off inside a value or an element mask up to their end.
      {R"(<Tovra7QueryResult><Items><Item MerkoPass="Секр)",
       R"(<Tovra7QueryResult><Items><Item MerkoPass="***)"},
      {"<HTTPPassword>Секр", "<HTTPPassword>***"},
      {"<HTTPPassword>a</HTTPPasswordX>b", "<HTTPPassword>***"},
      // Not XML at all, or nothing to hide.
      {"Service unavailable: a < b, pass=\"x\"", "Service unavailable: a < b, pass=\"x\""},
      {"", ""},
      {"<Item Name=\"Борщ\" Code='1'>text</Item>", "<Item Name=\"Борщ\" Code='1'>text</Item>"},
  };
  // Each row is compared in full, so any byte changed outside a masked value fails the row.
  for (const auto& c : cases) EXPECT_EQ(TXMLAux::MaskPasswords(c.text), c.masked) << c.text;
}

TEST(MaskPasswords, ErrorsThatQuoteAnAnswerOrDocumentMaskIt) {
  const std::string item = R"(<Item MerkoHost="h" MerkoPass="s3cret"/>)";
  const std::string masked = R"(<Item MerkoHost="h" MerkoPass="***"/>)";
  // Without Tovra7QueryResult, malformed, and as the stack of a missing path.
  EXPECT_EQ(
      RaisedMessage([&] { TXMLAux::RaiseIfErrorResponseToXML("<Items>" + item + "</Items>", ""); }),
      "<Items>" + masked + "</Items>");
  // The malformed answer raises from the parser, so only the start of the message is compared;
  // rfind at position 0 tests for that prefix.
  EXPECT_EQ(
      RaisedMessage([&] { TXMLAux::RaiseIfErrorResponseToXML("<Items>" + item, ""); })
          .value_or("")
          .rfind("Error convert Response to XML (stack): <Items>" + masked + ", e.message: ", 0),
      0u);
  TXMLDocument doc = TXMLAux::LoadXML("<a/>");
  // The stack passed to CheckNodeDir is masked before it is quoted in the message.
  EXPECT_EQ(RaisedMessage([&] { TXMLAux::CheckNodeDir(*doc, {"b"}, true, item); }),
            "CheckNodeDir [b] not found, stack: " + masked);
}

TEST(GetXMLAttr, ExactNamesAndEmptyForMissing) {
  // "Name" and "name" are distinct attributes, because lookup is case-sensitive.
  TXMLDocument doc = TXMLAux::LoadXML(R"(<Item Name="Борщ" name="lower" Empty=""/>)");
  pugi::xml_node item = doc->document_element();
  EXPECT_EQ(TXMLAux::GetXMLAttr(item, "Name"), "Борщ");
  EXPECT_EQ(TXMLAux::GetXMLAttr(item, "name"), "lower");
  EXPECT_EQ(TXMLAux::GetXMLAttr(item, "NAME"), "");
  EXPECT_EQ(TXMLAux::GetXMLAttr(item, "Empty"), "");
  EXPECT_EQ(TXMLAux::GetXMLAttr(pugi::xml_node(), "Name"), "");
}

TEST(GetXMLAttrInt, StrictConversionWithAndWithoutRaising) {
  struct Case {
    std::string attr;  // "" for an absent attribute; otherwise its XML text
    bool raise;
    std::int32_t value;
    std::optional<std::string> error;
  };
  // In these rows, ErrorCode is the 1-based position of the first bad character: 3 for the "a" in
  // "12a", 1 for empty text, and 10 for the digit that overflows. Without raising, the value
  // converted so far is returned.
  const std::vector<Case> cases = {
      {R"(v=" 12")", true, 12, {}},
      {R"(v="$1F")", true, 31, {}},
      {R"(v="-5")", true, -5, {}},
      {R"(v="12a")", false, 12, {}},
      {R"(v="12a")", true, 0, "GetXMLAttrInt, convert attribute[v] = 12a error. Val.ErrorCode = 3"},
      {R"(v="")", false, 0, {}},
      {R"(v="")", true, 0, "GetXMLAttrInt, convert attribute[v] =  error. Val.ErrorCode = 1"},
      {R"(v="2147483648")", false, 214748364, {}},
      {R"(v="2147483648")", true, 0,
       "GetXMLAttrInt, convert attribute[v] = 2147483648 error. Val.ErrorCode = 10"},
      {"", false, 0, {}},
      {"", true, 0, "GetXMLAttrInt, attribute[v] not found."},
  };
  for (const auto& c : cases) {
    TXMLDocument doc = TXMLAux::LoadXML("<Item " + c.attr + "/>");
    // -1 differs from every expected value, so an unchanged result cannot pass for 0.
    std::int32_t value = -1;
    std::optional<std::string> error = RaisedMessage(
        [&] { value = TXMLAux::GetXMLAttrInt(doc->document_element(), "v", c.raise); });
    EXPECT_EQ(error, c.error) << c.attr << " raise=" << c.raise;
    if (!error) {
      EXPECT_EQ(value, c.value) << c.attr << " raise=" << c.raise;
    }
  }
  // A null node gives 0 even with RaiseIfNil, because the null check comes before the attribute
  // lookup.
  EXPECT_EQ(TXMLAux::GetXMLAttrInt(pugi::xml_node(), "v", true), 0);
}

TEST(GetXMLText, TextOfTheFirstChildOfThatName) {
  TXMLDocument doc = TXMLAux::LoadXML(
      "<callback><secureHTTPat>http://127.0.0.1:8080</secureHTTPat>"
      "<secureHTTPat>second</secureHTTPat><mixed>a<b>b</b><![CDATA[<c>]]></mixed><blank>  </blank>"
      "</callback>");
  pugi::xml_node callback = doc->document_element();
  // The first secureHTTPat is read; the second one with the same name is ignored.
  EXPECT_EQ(TXMLAux::GetXMLText(callback, "secureHTTPat", true), "http://127.0.0.1:8080");
  // Text is gathered from the whole subtree in order: "a", then "b" from the child element, then
  // the CDATA "<c>" as written.
  EXPECT_EQ(TXMLAux::GetXMLText(callback, "mixed", true), "ab<c>");
  // The parser drops white-space-only text, so the blank element reads as empty.
  EXPECT_EQ(TXMLAux::GetXMLText(callback, "blank", true), "");
  EXPECT_EQ(TXMLAux::GetXMLText(callback, "HTTPUserName", false), "");
  EXPECT_EQ(RaisedMessage([&] { TXMLAux::GetXMLText(callback, "HTTPUserName", true); }),
            "GetXMLText, node[HTTPUserName] not found.");
  // A null node returns "" before RaiseIfNil is consulted.
  EXPECT_EQ(TXMLAux::GetXMLText(pugi::xml_node(), "x", true), "");
}

}  // namespace
