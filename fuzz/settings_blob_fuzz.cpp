// The detail report's settings blob: Base64 text decoded, checked as UTF-8,
// parsed as XML and walked for the three settings, as the report reads the
// text of CONFIGRAWXML; and any bytes encoded as standard Base64 (with line
// breaks or not) decoded back unchanged.
//
// Input: the Base64 text, then optionally a NUL and bytes to encode.

#include <cstdint>
#include <string>
#include <vector>

#include "frame/pluginException.h"
#include "frame/textUtil.h"
#include "fuzzSupport.h"
#include "platform/codePage.h"
#include "plugins/pluginMerkoDetailMainCode.h"
#include "xml/dlXMLAux.h"

namespace {

std::string Encode(const std::string& bytes, size_t lineLength) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  if (lineLength == 0) return out;
  std::string wrapped;
  for (size_t k = 0; k < out.size(); k += lineLength) wrapped += out.substr(k, lineLength) + "\r\n";
  return wrapped;
}

// Reads the settings the way the report does once the blob is decoded.
void ReadSettings(const std::string& bytes) {
  if (platform::SanitizeUtf8(bytes) != bytes) return;  // the report refuses it
  TXMLDocument settings;
  try {
    settings = TXMLAux::LoadXML(bytes);
  } catch (const Exception&) {
    return;
  }
  const std::string text = TXMLAux::NodeXML(*settings);
  try {
    pugi::xml_node group = TXMLAux::CheckNodeDir(
        *settings, {"xmlConfig", "IngredientConfig", "RIDGroupMenuMerko"}, true, text);
    std::int32_t rid = 0;
    TryStrToInt32(TXMLAux::NodeText(group), rid);
    pugi::xml_node level =
        TXMLAux::CheckNodeDir(*settings, {"xmlConfig", "IngredientConfig", "LogLevel"}, false, "");
    std::int32_t logLevel = 0;
    if (level && !Trim(TXMLAux::NodeText(level)).empty()) {
      TryStrToInt32(TXMLAux::NodeText(level), logLevel);
    }
    pugi::xml_node link = TXMLAux::CheckNodeDir(
        *settings, {"xmlConfig", "IngredientConfig", "LinkConfig"}, true, text);
    FUZZ_CHECK(link, "a required setting walked to nothing");
  } catch (const Exception& e) {
    FUZZ_CHECK(e.Message().compare(0, 13, "CheckNodeDir ") == 0,
               "unexpected settings error: " + Printable(e.Message()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  FuzzResetProcessState();
  std::vector<std::string> parts = SplitAtNul(data, size);

  std::string bytes;
  if (TTovraPluginMerkoDetail::DecodeBase64(parts[0], bytes)) {
    // What decodes must decode the same from its own canonical encoding.
    std::string again;
    FUZZ_CHECK(TTovraPluginMerkoDetail::DecodeBase64(Encode(bytes, 0), again) && again == bytes,
               "decoded bytes do not survive encoding and decoding again");
    ReadSettings(bytes);
  }

  if (parts.size() > 1) {
    const std::string& original = parts[1];
    for (size_t lineLength : {size_t{0}, size_t{76}, size_t{4}}) {
      std::string decoded;
      bool ok = TTovraPluginMerkoDetail::DecodeBase64(Encode(original, lineLength), decoded);
      FUZZ_CHECK(ok, "a standard Base64 text is refused");
      FUZZ_CHECK(decoded == original, "bytes do not survive Base64: " + Printable(original));
    }
    ReadSettings(original);
  }
  return 0;
}
