/*
 * Writes a tree of Values in two forms, JSON and an indented text report. json and text_report
 * each start a recursive writer that appends to one string, and both take their numbers and flags
 * from scalar_text, so these read the same in either form. Strings and keys in JSON pass through
 * json_string, which walks them by utf8_length and escapes what may not stand as it is; the text
 * report writes them unchanged.
 */
#include "reports/report.h"

#include <cmath>

namespace vxavi {

namespace {

// JSON is UTF-8. A file name may hold any bytes: one that begins no UTF-8 sequence is written as
// the lone surrogate U+DC00 + byte, as Python's file names carry such bytes, so that a reader
// gets the very name back (the segment index's reader does; os.fsencode does).
void json_string(std::string &out, const std::string &s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t n = utf8_length(s, i);
    if (n == 0) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\udc%02x", u);
      out += esc;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

}  // namespace

// Returns the length, 1 to 4, of the valid sequence that starts at the index, or 0 when none does.
// The index must lie within the string, because the end reads as a zero byte and would count as
// length 1.
std::size_t utf8_length(const std::string &s, std::size_t at) {
  // Bytes past the end read as 0, which is no continuation byte, so a sequence cut off by the end
  // of the string gives 0.
  const auto b = [&](std::size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u; };
  const unsigned c = b(0);
  const auto follows = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return b(i) >= lo && b(i) <= hi; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return follows(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate.
    const bool second = c == 0xE0 ? follows(1, 0xA0) : c == 0xED ? follows(1, 0x80, 0x9F) : follows(1);
    return second && follows(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // The limits after 0xF0 keep out overlong forms, and those after 0xF4 keep out values above
    // U+10FFFF.
    const bool second = c == 0xF0 ? follows(1, 0x90) : c == 0xF4 ? follows(1, 0x80, 0x8F) : follows(1);
    return second && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

std::string Value::scalar_text() const {
  char text[64];
  switch (kind_) {
    case Kind::Integer:
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i_));
      return text;
    case Kind::Real:
      // JSON has no infinities; a value that cannot be measured is 0.
      std::snprintf(text, sizeof text, "%.*f", static_cast<int>(i_), std::isfinite(r_) ? r_ : 0.0);
      return text;
    case Kind::Flag: return b_ ? "true" : "false";
    case Kind::Text: return s_;
    default: return "";
  }
}

void Value::write_json(std::string &out) const {
  switch (kind_) {
    case Kind::Text: json_string(out, s_); return;
    case Kind::List:
      out += '[';
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ", ";
        items_[i].write_json(out);
      }
      out += ']';
      return;
    case Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) out += ", ";
        json_string(out, fields_[i].first);
        out += ": ";
        fields_[i].second.write_json(out);
      }
      out += '}';
      return;
    default: out += scalar_text(); return;
  }
}

std::string Value::json() const {
  std::string out;
  write_json(out);
  out += '\n';
  return out;
}

// Writes the fields of an object, one level of two spaces per depth; nested objects recurse.
void Value::write_text(std::string &out, int depth) const {
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  for (const auto &[key, v] : fields_) {
    out += indent;
    out += key;
    out += ':';
    if (v.kind_ == Kind::Object) {
      out += '\n';
      v.write_text(out, depth + 1);
    } else if (v.kind_ == Kind::List) {
      bool objects = false;
      // A single object among the items switches the whole list to one line per item.
      for (const Value &item : v.items_) objects = objects || item.kind_ == Kind::Object;
      if (!objects) {
        for (std::size_t i = 0; i < v.items_.size(); ++i) {
          out += i == 0 ? " " : ", ";
          out += v.items_[i].scalar_text();
        }
        out += v.items_.empty() ? " none\n" : "\n";
      } else {
        out += '\n';
        for (const Value &item : v.items_) {
          out += indent;
          out += "  -";
          // Items are written flat as key=value, so a list or object inside one shows an empty
          // value.
          for (const auto &[k, f] : item.fields_) {
            out += ' ';
            out += k;
            out += '=';
            out += f.scalar_text();
          }
          out += '\n';
        }
      }
    } else {
      out += ' ';
      out += v.scalar_text();
      out += '\n';
    }
  }
}

std::string Value::text_report() const {
  std::string out;
  write_text(out, 0);
  return out;
}

}  // namespace vxavi
