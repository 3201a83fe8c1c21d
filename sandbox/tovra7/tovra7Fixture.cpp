/*
 * Loads a fixture folder into pugixml documents that the fixture owns, and answers lookups from
 * them. Load reads functions.xml, usage-values.xml and every .xml file under references and orders
 * through LoadDocument, which first replaces ${NAME} and ${NAME:-default} placeholders with the
 * --var values. Reference files are keyed by their lower-case file stem and indexed by lower-case
 * GUIDString and by trimmed Ident. Orders are indexed by lower-case guid. The nodes and index
 * vectors handed out point into the owned documents, so they stay usable only while the fixture
 * lives.
 */
#include "tovra7Fixture.h"

#include <algorithm>
#include <filesystem>

#include "sandboxServer.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Passing an error_code means a missing folder gives an empty list instead of an exception. Only
// the exact extension ".xml" counts, so a file ending in ".XML" is skipped. Sorting fixes the load
// order, which decides the winner when two order files share a guid.
std::vector<fs::path> XmlFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".xml")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Trims spaces, tabs, CR and LF at both ends; an all-blank string gives "".
std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Copies text, replacing each ${NAME} with its --var value, or else with the part after ":-". With
// no --var HOST, "${HOST:-localhost}" gives localhost; with --var HOST=x it gives x. A NAME with
// neither a value nor a default fails with a hint.
bool TTovra7Fixture::Substitute(const std::string& text, std::string& out,
                                std::string& error) const {
  out.clear();
  size_t pos = 0;
  while (true) {
    size_t start = text.find("${", pos);
    if (start == std::string::npos) break;
    // A "${" with no closing '}' ends the scan, so it and the rest of the text are copied
    // unchanged.
    size_t end = text.find('}', start);
    if (end == std::string::npos) break;
    out.append(text, pos, start - pos);
    std::string inner = text.substr(start + 2, end - start - 2);
    size_t dflt = inner.find(":-");
    // A NAME given with an empty value still beats the default, because the lookup comes before
    // the ":-" fallback.
    std::string name = inner.substr(0, dflt);
    auto it = vars_.find(name);
    if (it != vars_.end()) {
      out += it->second;
    } else if (dflt != std::string::npos) {
      out += inner.substr(dflt + 2);
    } else {
      error = "no value for ${" + name;
      error.append("} (give it with --var ").append(name).append("=VALUE)");
      return false;
    }
    // Scanning resumes after the '}', so substituted values are never scanned again for
    // placeholders.
    pos = end + 1;
  }
  out.append(text, pos, std::string::npos);
  return true;
}

bool TTovra7Fixture::LoadDocument(const std::string& path, pugi::xml_document& doc,
                                  std::string& error) const {
  std::string raw, text;
  if (!sandbox::ReadWholeFile(path, raw)) {
    error = "cannot read " + path;
    return false;
  }
  // Values are inserted as raw text before parsing, so a value containing markup becomes part of
  // the XML.
  if (!Substitute(raw, text, error)) {
    error = path + ": " + error;
    return false;
  }
  pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    // The offset counts into the substituted text, not into the file as stored.
    error = path + ": " + result.description() + " at offset " + std::to_string(result.offset);
    return false;
  }
  return true;
}

bool TTovra7Fixture::Load(const std::string& dir, const std::map<std::string, std::string>& vars,
                          std::string& error) {
  // vars_ is set before any document is loaded because Substitute reads it.
  dir_ = dir;
  vars_ = vars;
  fs::path root(dir);

  pugi::xml_document functions;
  // functions.xml and usage-values.xml are required: a missing one fails Load, while missing
  // references or orders folders only leave those parts empty.
  if (!LoadDocument((root / "functions.xml").string(), functions, error)) return false;
  for (pugi::xml_node fn : functions.document_element().children("Function")) {
    functions_.emplace_back(fn.attribute("name").value());
  }

  if (!LoadDocument((root / "usage-values.xml").string(), usageValues_, error)) return false;

  for (const fs::path& file : XmlFiles(root / "references")) {
    auto doc = std::make_unique<pugi::xml_document>();
    if (!LoadDocument(file.string(), *doc, error)) return false;
    if (std::string(doc->document_element().name()) != "Items") {
      error = file.string() + ": the root element must be Items";
      return false;
    }
    // Settings blobs are kept readable in their own files and served Base64-encoded.
    for (pugi::xml_node item : doc->document_element().children()) {
      // A CONFIGRAWXML with a file attribute has that file, relative to the fixture root,
      // substituted, Base64-encoded and stored as its text; items without it stay as they are.
      pugi::xml_node raw = item.child("BlobData").child("CONFIGRAWXML");
      pugi::xml_attribute fileAttr = raw.attribute("file");
      if (!fileAttr) continue;
      std::string content, text;
      std::string blobPath = (root / fileAttr.value()).string();
      if (!sandbox::ReadWholeFile(blobPath, content)) {
        error = "cannot read " + blobPath;
        return false;
      }
      if (!Substitute(content, text, error)) return false;
      raw.remove_attribute(fileAttr);
      raw.text().set(sandbox::Base64Encode(text).c_str());
    }
    // The key is the file stem in lower case, so references/MenuItems.xml answers RefName
    // "menuitems" in any case.
    ReferenceItems& reference = references_[Lower(file.stem().string())];
    reference.doc = std::move(doc);
    // The indexes are built after the blob rewrite and after the move; moving the unique_ptr
    // leaves the document where it is, so the stored nodes stay valid.
    for (pugi::xml_node item : reference.doc->document_element().children()) {
      reference.byGUID[Lower(item.attribute("GUIDString").value())].push_back(item);
      reference.byIdent[TrimBlanks(item.attribute("Ident").value())].push_back(item);
    }
  }

  for (const fs::path& file : XmlFiles(root / "orders")) {
    auto doc = std::make_unique<pugi::xml_document>();
    if (!LoadDocument(file.string(), *doc, error)) return false;
    pugi::xml_node top = doc->document_element();
    // An orders file is either a single Order root or a container of Order children; emplace keeps
    // the first entry when a guid repeats.
    if (std::string(top.name()) == "Order") {
      orderByGUID_.emplace(Lower(top.attribute("guid").value()), top);
    } else {
      for (pugi::xml_node order : top.children("Order")) {
        orderByGUID_.emplace(Lower(order.attribute("guid").value()), order);
      }
    }
    // The documents are kept because orderByGUID_ holds nodes inside them.
    orderFiles_.push_back(std::move(doc));
  }
  return true;
}

// Returns the first Value whose name matches with SameAscii and whose param matches exactly; a
// null node tells Run the value was not found.
pugi::xml_node TTovra7Fixture::UsageValue(const std::string& name, const std::string& param) const {
  for (pugi::xml_node v : usageValues_.document_element().children("Value")) {
    if (sandbox::SameAscii(v.attribute("name").value(), name) &&
        std::string(v.attribute("param").value()) == param) {
      return v;
    }
  }
  return {};
}

pugi::xml_node TTovra7Fixture::Reference(const std::string& refName) const {
  auto it = references_.find(Lower(refName));
  return it == references_.end() ? pugi::xml_node() : it->second.doc->document_element();
}

namespace {

const std::vector<pugi::xml_node>& ItemsOf(
    const std::unordered_map<std::string, std::vector<pugi::xml_node>>& index,
    const std::string& key) {
  // A static empty vector lets a miss return a reference that stays valid, like the hits do.
  static const std::vector<pugi::xml_node> kNone;
  auto it = index.find(key);
  return it == index.end() ? kNone : it->second;
}

}  // namespace

const std::vector<pugi::xml_node>& TTovra7Fixture::ItemsByGUID(const std::string& refName,
                                                               const std::string& guid) const {
  static const std::vector<pugi::xml_node> kNone;
  auto it = references_.find(Lower(refName));
  // The guid is lowered to match the index, which Load built with lower-case keys.
  return it == references_.end() ? kNone : ItemsOf(it->second.byGUID, Lower(guid));
}

const std::vector<pugi::xml_node>& TTovra7Fixture::ItemsByIdent(const std::string& refName,
                                                                const std::string& ident) const {
  static const std::vector<pugi::xml_node> kNone;
  auto it = references_.find(Lower(refName));
  return it == references_.end() ? kNone : ItemsOf(it->second.byIdent, TrimBlanks(ident));
}

pugi::xml_node TTovra7Fixture::Order(const std::string& guid) const {
  auto it = orderByGUID_.find(Lower(guid));
  return it == orderByGUID_.end() ? pugi::xml_node() : it->second;
}
