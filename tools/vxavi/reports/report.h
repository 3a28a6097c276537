// A report as one tree of named values, printed either as text for people or as one JSON object
// (the same names and numbers in both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vxavi {

class Value {
 public:
  enum class Kind { Integer, Real, Text, Flag, List, Object };

  Value() : kind_(Kind::Object) {}
  static Value integer(int64_t v) { return Value(Kind::Integer, v, 0, {}, false); }
  // Shown with 3 decimals unless told otherwise.
  static Value real(double v, int decimals = 3) {
    Value r(Kind::Real, 0, v, {}, false);
    r.i_ = decimals;  // a real number has no integer value: the field holds its decimals
    return r;
  }
  static Value text(std::string v) { return Value(Kind::Text, 0, 0, std::move(v), false); }
  static Value flag(bool v) { return Value(Kind::Flag, 0, 0, {}, v); }
  static Value list() { return Value(Kind::List, 0, 0, {}, false); }
  static Value object() { return Value(); }

  // Objects keep their fields in the order they were added.
  Value &set(const std::string &key, Value v) {
    fields_.emplace_back(key, std::move(v));
    return fields_.back().second;
  }
  Value &push(Value v) {
    items_.push_back(std::move(v));
    return items_.back();
  }
  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::List ? items_.empty() : fields_.empty(); }

  // A tree read back, for a text laid out from it: the field of that name (nullptr: none), and
  // each kind's value.
  const Value *find(const std::string &key) const {
    for (const auto &[k, v] : fields_)
      if (k == key) return &v;
    return nullptr;
  }
  const Value &at(const std::string &key) const {
    const Value *v = find(key);
    return v != nullptr ? *v : none();
  }
  int64_t as_integer() const { return kind_ == Kind::Integer ? i_ : 0; }
  double as_real() const { return kind_ == Kind::Real ? r_ : kind_ == Kind::Integer ? static_cast<double>(i_) : 0; }
  const std::string &as_text() const { return s_; }
  bool as_flag() const { return b_; }
  const std::vector<Value> &items() const { return items_; }
  const std::vector<std::pair<std::string, Value>> &fields() const { return fields_; }

  std::string json() const;
  // "key: value" lines, nested objects indented, lists of objects one item per line.
  std::string text_report() const;

 private:
  Value(Kind k, int64_t i, double r, std::string s, bool b) : kind_(k), i_(i), r_(r), s_(std::move(s)), b_(b) {}
  static const Value &none() {
    static const Value empty;
    return empty;
  }
  std::string scalar_text() const;
  void write_json(std::string &out) const;
  void write_text(std::string &out, int depth) const;

  Kind kind_;
  int64_t i_ = 0;
  double r_ = 0;
  std::string s_;
  bool b_ = false;
  std::vector<std::pair<std::string, Value>> fields_;
  std::vector<Value> items_;
};

// The length of the UTF-8 sequence at s[at] (1 to 4), or 0 when the bytes there begin none (a
// file name may hold any bytes; JSON and XML hold UTF-8 only).
std::size_t utf8_length(const std::string &s, std::size_t at);

}  // namespace vxavi
