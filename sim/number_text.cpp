#include "sim/number_text.h"

namespace sim {

NumberText read_number(const std::string& text, uint64_t max, Digits digits) {
  unsigned base = 10;
  size_t i = 0;
  if (digits == Digits::kDecimalOrHex && text.size() > 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) return {NumberText::kNotANumber, 0};
  uint64_t value = 0;
  bool tooLarge = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      return {NumberText::kNotANumber, 0};
    }
    // Every digit is looked at even past the limit, so that a stray letter after
    // many digits still reads as no number.
    if (value > (max - digit) / base) tooLarge = true;
    if (!tooLarge) value = value * base + digit;
  }
  if (tooLarge) return {NumberText::kTooLarge, 0};
  return {NumberText::kNumber, value};
}

}  // namespace sim
