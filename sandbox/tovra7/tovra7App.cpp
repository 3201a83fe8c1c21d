/*
 * Answers Tovra7Query XML requests from a loaded TTovra7Fixture. Answer parses the body, applies
 * the application's own faults, then hands each child command to Run, which appends its result to
 * a Tovra7QueryResult document that Print serialises as UTF-8. Tovra7CMD children write straight
 * into the root, while Tovra7Command children each get a CommandResult with its own status. A
 * failure that must fail the whole request is turned into a single ErrorAnswer. Matches lets the
 * common fault switches pick a request by any command's CMD or RefName, and RunGetRefData copies
 * reference items after filtering them by GUID, Ident, activity, property mask and blob switch.
 */
#include "tovra7App.h"

#include <sstream>

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Accepts "true" as SameAscii compares it, or exactly "1"; empty, "0" and anything else are false.
bool IsTrue(const std::string& s) { return sandbox::SameAscii(s, "true") || s == "1"; }

// The attribute names of a PropMask such as "items.(name,ident,GUIDString)",
// in lower case; empty when there is no mask.
std::set<std::string> MaskedProperties(const std::string& mask) {
  std::set<std::string> names;
  size_t open = mask.find('(');
  // close is searched from open, and find from npos also fails, so the early return covers a
  // missing '(' as well as a missing ')'. For example, "items.(name, ident)" gives {"name",
  // "ident"}, while "items" gives an empty set, meaning no mask.
  size_t close = mask.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return names;
  std::istringstream list(mask.substr(open + 1, close - open - 1));
  std::string name;
  while (std::getline(list, name, ',')) names.insert(Lower(TrimBlanks(name)));
  return names;
}

// Scans with SameAscii rather than set::find because the stored names are lower case, while
// attribute names such as GUIDString are not.
bool InMask(const std::set<std::string>& mask, std::string_view name) {
  for (const std::string& kept : mask) {
    if (sandbox::SameAscii(kept, name)) return true;
  }
  return false;
}

// The body is parsed as UTF-8 and the root element must be Tovra7Query; every error text starts
// with "Bad request:".
bool ParseRequest(const std::string& body, pugi::xml_document& doc, std::string& error) {
  pugi::xml_parse_result result =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    error = std::string("Bad request: ") + result.description();
    return false;
  }
  if (std::string(doc.document_element().name()) != "Tovra7Query") {
    error = "Bad request: the root element is not Tovra7Query";
    return false;
  }
  return true;
}

}  // namespace

// The names are the appFault.kind values that Answer checks before running any command.
std::vector<std::pair<std::string, std::string>> TTovra7App::OwnFaults() const {
  return {{"error-status",
           "a Tovra7QueryResult with Status=\"Error\", the request's CMD and an "
           "ErrorText"},
          {"no-result", "a well-formed answer without Tovra7QueryResult"}};
}

// A body that does not parse matches no name; one child whose CMD or RefName equals name is
// enough.
bool TTovra7App::Matches(const sandbox::Request& request, const std::string& name) const {
  pugi::xml_document doc;
  std::string error;
  if (!ParseRequest(request.body, doc, error)) return false;
  for (pugi::xml_node command : doc.document_element().children()) {
    if (sandbox::SameAscii(command.attribute("CMD").value(), name) ||
        sandbox::SameAscii(command.attribute("RefName").value(), name)) {
      return true;
    }
  }
  return false;
}

// The declaration is written by hand and suppressed in save, so it reads the same in both modes;
// only indented output gets CRLF after it.
std::string TTovra7App::Print(const pugi::xml_document& doc) const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>" << (indent_ ? "\r\n" : "");
  doc.save(out, "  ",
           (indent_ ? pugi::format_indent : pugi::format_raw) | pugi::format_no_declaration,
           pugi::encoding_utf8);
  return out.str();
}

// Builds a document whose only content is the root with Status Error; an empty cmd still gives
// CMD="".
std::string TTovra7App::ErrorAnswer(const std::string& cmd, const std::string& text) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Tovra7QueryResult");
  root.append_attribute("Status") = "Error";
  root.append_attribute("CMD") = cmd.c_str();
  root.append_attribute("ErrorText") = text.c_str();
  return Print(doc);
}

// Parsing comes first, so a body that cannot be read gets an error answer even when a fault is
// selected; the two own faults come next, and the commands run last.
sandbox::Response TTovra7App::Answer(const sandbox::Request& request,
                                     const sandbox::Fault& appFault) {
  sandbox::Response response;
  pugi::xml_document query;
  std::string error;
  if (!ParseRequest(request.body, query, error)) {
    response.body = ErrorAnswer("", error);
    return response;
  }
  std::vector<pugi::xml_node> commands;
  for (pugi::xml_node c : query.document_element().children()) commands.push_back(c);
  // The root's CMD mirrors the first command only, and is left out when there is none.
  std::string firstCmd = commands.empty() ? "" : commands[0].attribute("CMD").value();

  if (appFault.kind == "error-status") {
    response.body = ErrorAnswer(firstCmd, "Sandbox fault: the server reports an error");
    return response;
  }
  if (appFault.kind == "no-result") {
    response.body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Tovra7Answer Status=\"Ok\">"
        "<Message>No result element</Message></Tovra7Answer>";
    return response;
  }

  pugi::xml_document answer;
  pugi::xml_node root = answer.append_child("Tovra7QueryResult");
  root.append_attribute("Status") = "Ok";
  if (!firstCmd.empty()) root.append_attribute("CMD") = firstCmd.c_str();
  for (pugi::xml_node command : commands) {
    std::string element = command.name();
    std::string cmd = command.attribute("CMD").value();
    if (element == "Tovra7CMD") {
      // A failed Tovra7CMD discards everything built so far and answers with a single ErrorAnswer.
      Outcome outcome = Run(command, root);
      if (!outcome.ok) {
        response.body = ErrorAnswer(cmd, outcome.errorText);
        return response;
      }
    } else if (element == "Tovra7Command") {
      pugi::xml_node result = root.append_child("CommandResult");
      result.append_attribute("CMD") = cmd.c_str();
      // Status is added before Run and set afterwards, which keeps the attribute order CMD,
      // Status, ErrorText.
      pugi::xml_attribute status = result.append_attribute("Status");
      Outcome outcome = Run(command, result);
      status = outcome.ok ? "Ok" : "Error";
      if (!outcome.ok) {
        // A request of one command fails as a whole, as the answer rule expects.
        if (commands.size() == 1) {
          response.body = ErrorAnswer(cmd, outcome.errorText);
          return response;
        }
        // In a request of several commands, a failure stays inside its own CommandResult and the
        // remaining commands still run.
        result.append_attribute("ErrorText") = outcome.errorText.c_str();
      }
    } else {
      response.body = ErrorAnswer(cmd, "Unknown request element " + element);
      return response;
    }
  }
  response.body = Print(answer);
  return response;
}

// Commands are matched with SameAscii. Each branch returns an Outcome, and a default-constructed
// one means success. An unknown CMD fails with its name quoted.
TTovra7App::Outcome TTovra7App::Run(pugi::xml_node command, pugi::xml_node into) const {
  std::string cmd = command.attribute("CMD").value();
  if (sandbox::SameAscii(cmd, "GetFunctions")) {
    for (const std::string& name : fixture_.Functions()) {
      // The hidden names were lowered when main inserted them, so lowering here makes
      // --without-function match regardless of case.
      if (hiddenFunctions_.count(Lower(name))) continue;
      into.append_child("Function").append_attribute("name") = name.c_str();
    }
    return {};
  }
  if (sandbox::SameAscii(cmd, "GetRefData")) return RunGetRefData(command, into);
  if (sandbox::SameAscii(cmd, "GetUsageValue")) {
    std::string name = command.attribute("name").value();
    std::string param = command.attribute("param").value();
    // The name is compared with SameAscii but param must match exactly; only the id attribute of
    // the found Value is copied into the answer.
    pugi::xml_node value = fixture_.UsageValue(name, param);
    if (!value) return {false, "Usage value \"" + name + "\" with param " + param + " not found"};
    pugi::xml_node out = into.append_child("Value");
    out.append_attribute("id") = value.attribute("id").value();
    return {};
  }
  if (sandbox::SameAscii(cmd, "GetOrder")) {
    std::string guid = command.child("Order").attribute("guid").value();
    pugi::xml_node order = fixture_.Order(guid);
    if (!order) return {false, "Order " + guid + " not found"};
    into.append_copy(order);
    return {};
  }
  return {false, "Unknown command \"" + cmd + "\""};
}

// Looks the reference up by RefName, then picks candidates through the GUID or Ident index, or
// takes all items, and copies each item that passes every check.
TTovra7App::Outcome TTovra7App::RunGetRefData(pugi::xml_node command, pugi::xml_node into) const {
  std::string refName = command.attribute("RefName").value();
  pugi::xml_node items = fixture_.Reference(refName);
  if (!items) return {false, "Unknown reference \"" + refName + "\""};
  // A filter attribute that is present filters, even when it is empty: an
  // empty or unknown GUID matches no item, and the answer has no items.
  pugi::xml_attribute guidFilter = command.attribute("RefItemGUID");
  pugi::xml_attribute identFilter = command.attribute("RefItemIdent");
  std::string guid = guidFilter.value();
  std::string ident = TrimBlanks(identFilter.value());
  // OnlyActive counts only when it is exactly "1", while WithBlobsData also accepts "true".
  bool onlyActive = std::string(command.attribute("OnlyActive").value()) == "1";
  bool withBlobs = IsTrue(command.attribute("WithBlobsData").value());
  std::set<std::string> mask = MaskedProperties(command.attribute("PropMask").value());

  // Tovra7Reference and Items are appended before filtering, so a request that matches nothing
  // still answers with an empty Items element.
  pugi::xml_node reference = into.append_child("Tovra7Reference");
  reference.append_attribute("RefName") = refName.c_str();
  pugi::xml_node outItems = reference.append_child("Items");
  // A filter takes its candidates from the fixture's index; the checks below
  // still apply, so both filters together keep the items that pass both.
  std::vector<pugi::xml_node> all;
  // all is filled only when no filter is given; otherwise candidates points into the fixture's
  // index. The GUID index wins when both filters are present, and the Ident check below then
  // narrows the result.
  const std::vector<pugi::xml_node>* candidates = &all;
  if (guidFilter) {
    candidates = &fixture_.ItemsByGUID(refName, guid);
  } else if (identFilter) {
    candidates = &fixture_.ItemsByIdent(refName, ident);
  } else {
    for (pugi::xml_node item : items.children()) all.push_back(item);
  }
  for (pugi::xml_node item : *candidates) {
    // The GUID index already matched case-insensitively; these checks matter when the candidates
    // came from the other filter's index.
    if (guidFilter && !sandbox::SameAscii(item.attribute("GUIDString").value(), guid)) continue;
    if (identFilter && TrimBlanks(item.attribute("Ident").value()) != ident) continue;
    // An item without an Active attribute counts as active; only "0" is excluded.
    if (onlyActive && std::string(item.attribute("Active").value()) == "0") continue;
    // The item is copied attribute by attribute and child by child, leaving
    // out what the mask and the blob switch leave out.
    pugi::xml_node copy = outItems.append_child(item.type());
    copy.set_name(item.name());
    copy.set_value(item.value());
    for (pugi::xml_attribute a : item.attributes()) {
      // An empty mask keeps every attribute.
      if (mask.empty() || InMask(mask, a.name())) copy.append_copy(a);
    }
    for (pugi::xml_node child : item.children()) {
      // BlobData children are dropped unless WithBlobsData is set; other children are copied
      // whole.
      if (!withBlobs && std::string_view(child.name()) == "BlobData") continue;
      copy.append_copy(child);
    }
  }
  return {};
}
