#pragma once

#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <vector>

// The described restaurant that the point-of-sale sandbox serves, loaded
// once from a folder of readable XML files:
//
//   functions.xml          <Functions> with <Function name="..."/> children
//   usage-values.xml       <UsageValues> with <Value name="..." param="..." id="..."/>
//   references/NAME.xml    one reference per file (NAME is its RefName): <Items>
//                          with one element per item, properties as attributes;
//                          Active="0" marks an item that OnlyActive requests skip;
//                          <BlobData><CONFIGRAWXML file="blobs/x.xml"/></BlobData>
//                          is served with that file Base64-encoded as its text
//   blobs/*.xml            settings documents referenced from items
//   orders/*.xml           <Orders> with <Order guid="..."> elements (or one <Order>)
//
// Every file may use ${NAME} or ${NAME:-default}, filled from the --var values.
//
// Orders and reference items are found through indexes built by Load, with
// the answer a walk over the files and items in order would give.
class TTovra7Fixture {
 public:
  // Loads the folder; returns false with a message when something is wrong.
  bool Load(const std::string& dir, const std::map<std::string, std::string>& vars,
            std::string& error);

  const std::vector<std::string>& Functions() const { return functions_; }
  // The usage value element of that name and param, or a null node.
  pugi::xml_node UsageValue(const std::string& name, const std::string& param) const;
  // The Items element of a reference (RefName compared ignoring ASCII case), or null.
  pugi::xml_node Reference(const std::string& refName) const;
  // The items of a reference whose GUIDString equals guid (ignoring ASCII
  // case), in document order; empty for an unknown reference.
  const std::vector<pugi::xml_node>& ItemsByGUID(const std::string& refName,
                                                 const std::string& guid) const;
  // The items of a reference whose Ident, without blanks around it, equals
  // ident, in document order; empty for an unknown reference.
  const std::vector<pugi::xml_node>& ItemsByIdent(const std::string& refName,
                                                  const std::string& ident) const;
  // The first Order element with that guid (ignoring ASCII case), or null.
  pugi::xml_node Order(const std::string& guid) const;

 private:
  struct ReferenceItems {
    std::unique_ptr<pugi::xml_document> doc;
    std::unordered_map<std::string, std::vector<pugi::xml_node>> byGUID;  // lower-case GUID
    std::unordered_map<std::string, std::vector<pugi::xml_node>> byIdent;
  };

  bool LoadDocument(const std::string& path, pugi::xml_document& doc, std::string& error) const;
  bool Substitute(const std::string& text, std::string& out, std::string& error) const;

  std::string dir_;
  std::map<std::string, std::string> vars_;
  std::vector<std::string> functions_;
  pugi::xml_document usageValues_;
  std::map<std::string, ReferenceItems> references_;  // by lower-case name
  std::vector<std::unique_ptr<pugi::xml_document>> orderFiles_;
  std::unordered_map<std::string, pugi::xml_node> orderByGUID_;  // lower-case GUID
};

// The text without blanks, tabs and line breaks around it.
std::string TrimBlanks(const std::string& s);
