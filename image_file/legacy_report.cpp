#include "image_file/legacy_report.h"

#include "base/hex.h"

namespace flashupd {

Json legacy_json(const LegacyCheck& c) {
  Json j;
  j["magic_ok"] = c.magic_ok;
  j["name"] = c.fields.name;
  j["data_size"] = c.fields.size;
  j["time"] = c.fields.time;
  j["type"] = legacy_type_name(c.fields.type);
  j["header_crc_ok"] = c.header_crc_ok;
  j["size_fits"] = c.size_fits;
  j["data_crc_ok"] = c.data_crc_ok;
  return j;
}

std::string legacy_line(const Json& l) {
  if (!l.value("magic_ok", false)) return "no legacy header (magic missing)";
  std::string t = "legacy \"" + escaped_text(l["name"].get<std::string>()) + "\", " +
                  l["type"].get<std::string>() + ", data " + hex(l["data_size"].get<uint64_t>()) +
                  " bytes, header CRC " + (l["header_crc_ok"].get<bool>() ? "ok" : "BAD") + ", data CRC ";
  if (!l["size_fits"].get<bool>()) return t + "not checked (size beyond the bytes there)";
  return t + (l["data_crc_ok"].get<bool>() ? "ok" : "BAD");
}

std::vector<std::string> legacy_problems(const Json& l) {
  if (l.is_null()) return {"too short for a legacy header"};
  if (!l.value("magic_ok", false)) return {"no legacy header (magic missing)"};
  std::vector<std::string> p;
  if (!l["header_crc_ok"].get<bool>()) p.push_back("legacy header CRC does not match");
  if (!l["size_fits"].get<bool>())
    p.push_back("legacy data size " + hex(l["data_size"].get<uint64_t>()) +
                " reaches beyond the bytes there");
  else if (!l["data_crc_ok"].get<bool>())
    p.push_back("data CRC does not match");
  return p;
}

}  // namespace flashupd
