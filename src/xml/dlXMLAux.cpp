/*
 * Reads XML from text, files and point-of-sale answers into shared pugixml documents, then reads
 * elements, attributes and text from them. Parse is the single path to the parser for LoadXML and
 * LoadXMLFile. TryResponseToXML adds the answer rule on top of it and is shared by
 * RaiseIfErrorResponseToXML and HTTPResponseToXML. CheckNodeDir and GetXMLText look children up
 * through ChildByName, so both accept a qualified or a local name. MaskPasswords scans raw bytes
 * without the parser, so it can quote text that failed to parse inside an error message.
 */
#include "xml/dlXMLAux.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "platform/file.h"

namespace {

// Raises "EXMLParseError" in three cases: a parser failure (with pugixml's description and the
// byte offset), a document with no element, or more than one top-level element.
TXMLDocument Parse(const std::string& bytes, pugi::xml_encoding encoding) {
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result =
      doc->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, encoding);
  if (!result) {
    throw Exception(
        Format("%s (at offset %d)", {result.description(), std::int64_t{result.offset}}),
        "EXMLParseError");
  }
  if (!doc->document_element()) throw Exception("No document element found", "EXMLParseError");
  // The parser accepts several top-level elements; a well-formed document has one.
  int elements = 0;
  // Only element children are counted, so other top-level nodes the parser keeps do not trigger
  // the one-root check.
  for (pugi::xml_node child = doc->first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
  }
  if (elements > 1) {
    throw Exception("Only one top level element is allowed in an XML document", "EXMLParseError");
  }
  return doc;
}

// Whether an element or attribute name names a password.
bool IsPasswordName(std::string_view name) {
  // This is a substring test, so "OldPass", "passwd" and "PASSWORD" all match, while "pas" does
  // not.
  return LowerAscii(name).find("pass") != std::string::npos;
}

// Characters that end a tag or attribute name.
bool IsNameChar(char c) {
  // Every byte except white space, '=', '<', '>', '/' and quotes counts as part of a name. So the
  // ':' in "x:OldPass" and any non-ASCII byte stay inside a name.
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == '>' || c == '/' ||
           c == '<' || c == '"' || c == '\'');
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position of the end tag "</name" (followed by white space or ">") at or
// after from, or npos.
size_t FindEndTag(std::string_view text, std::string_view name, size_t from) {
  // A hit must be followed by the end of the text, '>' or white space. So a search for
  // "</HTTPPassword" skips "</HTTPPasswordX"; after each rejected hit, the search resumes one byte
  // further on.
  const std::string tag = "</" + std::string(name);
  for (size_t at = text.find(tag, from); at != std::string_view::npos;
       at = text.find(tag, at + 1)) {
    size_t after = at + tag.size();
    if (after == text.size() || text[after] == '>' || IsSpace(text[after])) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Makes one left-to-right pass, copying bytes to out and deciding at each '<' which construct
// starts there. No tree is built, so broken text still produces output. Comments, CDATA,
// processing instructions, declarations and end tags are copied unchanged through their closer, so
// a "pass" inside them is never masked.
std::string TXMLAux::MaskPasswords(std::string_view AText) {
  const std::string_view text = AText;
  const size_t n = text.size();
  std::string out;
  out.reserve(n);
  // Copies text[i] up to and including the first `end` after it (or the rest).
  auto copyThrough = [&](size_t i, std::string_view end) {
    size_t at = text.find(end, i);
    size_t stop = at == std::string_view::npos ? n : at + end.size();
    out.append(text.substr(i, stop - i));
    return stop;
  };
  size_t i = 0;
  while (i < n) {
    if (text[i] != '<') {
      // Plain text between tags is copied in one piece, up to the next '<' or the end of the text.
      size_t next = text.find('<', i);
      if (next == std::string_view::npos) next = n;
      out.append(text.substr(i, next - i));
      i = next;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      i = copyThrough(i, "-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      i = copyThrough(i, "]]>");
    } else if (rest.substr(0, 2) == "<?") {
      i = copyThrough(i, "?>");
    } else if (rest.substr(0, 2) == "<!" || rest.substr(0, 2) == "</") {
      i = copyThrough(i, ">");
    } else {
      // A start tag: its name, then its attributes.
      size_t j = i + 1;
      while (j < n && IsNameChar(text[j])) ++j;
      const std::string_view name = text.substr(i + 1, j - i - 1);
      out.append(text.substr(i, j - i));
      // A '<' not followed by a name, as in "a < b", is copied alone and scanning resumes right
      // after it.
      if (name.empty()) {
        i = j;
        continue;
      }
      bool open = false;  // ended by ">", so content follows
      while (j < n) {
        char c = text[j];
        if (c == '>') {
          out += c;
          ++j;
          open = true;
          break;
        }
        // A '/' ends the tag only when '>' follows it. A lone '/' falls through to the next check
        // and is copied as a separator.
        if (c == '/' && j + 1 < n && text[j + 1] == '>') {
          out += "/>";
          j += 2;
          break;
        }
        // White space and stray characters between attributes pass through one byte at a time.
        if (!IsNameChar(c)) {
          out += c;
          ++j;
          continue;
        }
        size_t k = j;
        while (k < n && IsNameChar(text[k])) ++k;
        const std::string_view attr = text.substr(j, k - j);
        out.append(attr);
        j = k;
        while (j < n && IsSpace(text[j])) out += text[j++];
        // Blanks around '=' are kept as they are, so "PASSWORD = 'x'" comes out as "PASSWORD =
        // '***'".
        if (j < n && text[j] == '=') {
          out += text[j++];
          while (j < n && IsSpace(text[j])) out += text[j++];
        }
        // An attribute with no quoted value gets no replacement. A quoted value whose attribute
        // name matches is replaced by "***". An unclosed quote runs to the end of the text and
        // gets no closing quote, so a cut-off value ends the output with "***".
        if (j < n && (text[j] == '"' || text[j] == '\'')) {
          const char quote = text[j];
          size_t close = text.find(quote, j + 1);
          size_t end = close == std::string_view::npos ? n : close;
          out += quote;
          out.append(IsPasswordName(attr) ? std::string_view("***")
                                          : text.substr(j + 1, end - j - 1));
          if (close != std::string_view::npos) out += quote;
          j = close == std::string_view::npos ? n : close + 1;
        }
      }
      i = j;
      // Only elements ended by '>' are masked, so "<Password/>" is left as it is. Scanning resumes
      // at the end tag, which the "</" branch then copies. With "<HTTPPassword>a</HTTPPasswordX>b"
      // no end tag qualifies, and the output stops at "<HTTPPassword>***".
      if (open && IsPasswordName(name)) {
        // The whole content, up to the element's end tag (the rest of the
        // text when it has none).
        out += "***";
        size_t end = FindEndTag(text, name, i);
        i = end == std::string_view::npos ? n : end;
      }
    }
  }
  return out;
}

// Text is always read as UTF-8; only LoadXMLFile detects the encoding.
TXMLDocument TXMLAux::LoadXML(const std::string& text) { return Parse(text, pugi::encoding_utf8); }

TXMLDocument TXMLAux::LoadXMLFile(const std::string& path) {
  std::string bytes;
  std::FILE* f = platform::OpenFile(path, "rb");
  if (!f) throw Exception(Format("Cannot open file \"%s\"", {path}), "EFOpenError");
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) throw Exception(Format("Cannot read file \"%s\"", {path}), "EReadError");
  // encoding_auto lets pugixml choose the encoding from a byte-order mark or from the first bytes.
  return Parse(bytes, pugi::encoding_auto);
}

pugi::xml_node TXMLAux::ChildByName(pugi::xml_node pNode, const std::string& name) {
  if (!pNode) return {};
  for (pugi::xml_node child = pNode.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // The full name is tried first; after that, the part following the first colon, so "Other"
    // finds "x:Other". Comparison is case-sensitive, so "ITEMS" does not find "Items".
    const char* qualified = child.name();
    if (name == qualified) return child;
    const char* colon = std::strchr(qualified, ':');
    if (colon && name == colon + 1) return child;
  }
  return {};
}

std::string TXMLAux::NodeXML(pugi::xml_node pNode) {
  std::ostringstream out;
  pNode.print(out, "", pugi::format_raw);
  return out.str();
}

std::string TXMLAux::NodeText(pugi::xml_node pNode) {
  std::string text;
  if (!pNode) return text;
  // A text or CDATA node passed directly is its own content.
  if (pNode.type() == pugi::node_pcdata || pNode.type() == pugi::node_cdata) return pNode.value();
  // Iterative walk over the subtree, so deep documents cannot exhaust the stack.
  pugi::xml_node cur = pNode.first_child();
  while (cur) {
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) text += cur.value();
    // The walk is depth-first. It descends into the first child when there is one; otherwise it
    // climbs until it finds a node with a next sibling. It stops at pNode, so it never leaves the
    // subtree.
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != pNode && !cur.next_sibling()) cur = cur.parent();
    if (!cur || cur == pNode) break;
    cur = cur.next_sibling();
  }
  return text;
}

bool TXMLAux::TryResponseToXML(const std::string& AResponse, const std::string& ARefName,
                               std::string& AErrorText, TXMLDocument& XMLDoc) {
  // Both outputs are cleared first, so a raise before parsing leaves XMLDoc empty rather than
  // holding a document from an earlier call.
  XMLDoc.reset();
  AErrorText.clear();
  try {
    // Only this check and LoadXML can raise inside the try. The catch wraps their message together
    // with the masked answer.
    if (Trim(AResponse).empty()) {
      throw Exception(Format("ref: %s, AHTTPResponse = nil", {ARefName}));
    }
    XMLDoc = LoadXML(AResponse);
    // *XMLDoc is the document node, so only a top-level Tovra7QueryResult counts. If it is nested
    // inside another element, it is not found, and the masked answer becomes the error text.
    pugi::xml_node result = ChildByName(*XMLDoc, "Tovra7QueryResult");
    if (!result) {
      AErrorText = MaskPasswords(AResponse);
      return false;
    }
    // The lowercased Status must equal "ok" exactly: "OK" and "oK" pass, but "Ok " and an absent
    // Status fail. A missing CMD or ErrorText is quoted as empty.
    if (LowerAscii(GetXMLAttr(result, "Status")) == "ok") return true;
    AErrorText = Format("cmd: %s, ref: %s, error: %s",
                        {GetXMLAttr(result, "CMD"), ARefName, GetXMLAttr(result, "ErrorText")});
    return false;
  } catch (const Exception& e) {
    throw Exception(Format("Error convert Response to XML (stack): %s, e.message: %s",
                           {MaskPasswords(AResponse), e.Message()}));
  }
}

TXMLDocument TXMLAux::RaiseIfErrorResponseToXML(const std::string& AResponse,
                                                const std::string& ARefName) {
  std::string error;
  TXMLDocument doc;
  // This raise happens outside TryResponseToXML's try, so the error text is not wrapped a second
  // time.
  if (!TryResponseToXML(AResponse, ARefName, error, doc)) throw Exception(error);
  return doc;
}

bool TXMLAux::HTTPResponseToXML(const std::string& AHTTPResponse, const std::string& ARefName,
                                TXMLDocument& XMLDoc) {
  std::string error;
  // The error text is discarded, so callers learn only success or failure. They still get the
  // document whenever parsing worked.
  return TryResponseToXML(AHTTPResponse, ARefName, error, XMLDoc);
}

pugi::xml_node TXMLAux::CheckNodeDir(pugi::xml_node pNode, const std::vector<std::string>& Dir,
                                     bool RaiseIfNil, const std::string& RaiseStack) {
  // An empty Dir gives a null node even for a valid pNode, and neither case raises.
  if (Dir.empty() || !pNode) return {};
  pugi::xml_node node = pNode;
  for (const std::string& name : Dir) {
    // Each step searches only the direct children of the previous node. Starting from a document
    // node, the first name must therefore be the root element's.
    node = ChildByName(node, name);
    if (!node) break;
  }
  if (!node && RaiseIfNil) {
    std::string path;
    // The path lists every entry of Dir, not just the entries up to the missing one, e.g.
    // "[Missing][Tovra7Reference][Items]".
    for (const std::string& name : Dir) path += "[" + name + "]";
    if (RaiseStack.empty()) throw Exception(Format("CheckNodeDir %s not found.", {path}));
    throw Exception(
        Format("CheckNodeDir %s not found, stack: %s", {path, MaskPasswords(RaiseStack)}));
  }
  return node;
}

std::string TXMLAux::GetXMLAttr(pugi::xml_node pNode, const std::string& pAttrName) {
  if (!pNode) return "";
  pugi::xml_attribute attr = pNode.attribute(pAttrName.c_str());
  // An attribute that is present with an empty value also yields "", so this method cannot tell it
  // from an absent one.
  return attr ? attr.value() : "";
}

std::int32_t TXMLAux::GetXMLAttrInt(pugi::xml_node pNode, const std::string& pAttrName,
                                    bool RaiseIfNil) {
  if (!pNode) return 0;
  pugi::xml_attribute attr = pNode.attribute(pAttrName.c_str());
  if (!attr) {
    if (RaiseIfNil) throw Exception(Format("GetXMLAttrInt, attribute[%s] not found.", {pAttrName}));
    return 0;
  }
  std::string text = attr.value();
  std::int32_t value = 0;
  // A nonzero position marks where the conversion stopped. For example, "12a" gives position 3
  // with value 12, and "2147483648" gives position 10 with value 214748364. Without RaiseIfNil,
  // that partial value is returned.
  int position = StrToInt32Val(text, value);
  if (position != 0 && RaiseIfNil) {
    throw Exception(Format("GetXMLAttrInt, convert attribute[%s] = %s error. Val.ErrorCode = %d",
                           {pAttrName, text, position}));
  }
  return value;
}

std::string TXMLAux::GetXMLText(pugi::xml_node pNode, const std::string& pValueName,
                                bool RaiseIfNil) {
  if (!pNode) return "";
  pugi::xml_node child = ChildByName(pNode, pValueName);
  if (!child) {
    if (RaiseIfNil) throw Exception(Format("GetXMLText, node[%s] not found.", {pValueName}));
    return "";
  }
  // Returns the text of the whole subtree of the first matching child. The parser drops
  // white-space-only text, so "<blank>  </blank>" gives "".
  return NodeText(child);
}
