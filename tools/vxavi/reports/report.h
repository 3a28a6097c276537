// A report as one tree of named values, printed either as text for people or as one JSON object
// (the same names and numbers in both).
#pragma once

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

  std::string json() const;
  // "key: value" lines, nested objects indented, lists of objects one item per line.
  std::string text_report() const;

 private:
  Value(Kind k, int64_t i, double r, std::string s, bool b) : kind_(k), i_(i), r_(r), s_(std::move(s)), b_(b) {}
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

}  // namespace vxavi
