#include "base/json_out.h"

#include <cstdio>

namespace flashupd {

namespace {

void put_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
  out += '"';
}

void put(std::string& out, const Json& v, bool pretty, int depth) {
  auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      put_string(out, it.key());
      out += pretty ? ": " : ":";
      put(out, it.value(), pretty, depth + 1);
    }
    newline(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    // Arrays of plain numbers stay on one line.
    bool flat = true;
    for (const Json& e : v)
      if (!e.is_number()) flat = false;
    out += '[';
    bool first = true;
    for (const Json& e : v) {
      if (!first) out += flat && pretty ? ", " : ",";
      first = false;
      if (!flat) newline(depth + 1);
      put(out, e, pretty, depth + 1);
    }
    if (!flat) newline(depth);
    out += ']';
  } else if (v.is_string()) {
    put_string(out, v.get_ref<const std::string&>());
  } else {
    out += v.dump();
  }
}

}  // namespace

std::string json_text(const Json& value, bool pretty) {
  std::string out;
  put(out, value, pretty, 0);
  out += '\n';
  return out;
}

std::string escaped_text(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        }
    }
  }
  return out;
}

}  // namespace flashupd
