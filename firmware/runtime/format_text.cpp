#include "runtime/format_text.h"

#include <stddef.h>

namespace {

// The output end of a formatting run: characters past the buffer are dropped,
// and one byte is always kept back for the NUL.
struct Sink {
  char* buffer;
  uint32_t limit;  // characters that fit, the NUL not counted
  uint32_t count;  // characters written so far

  void put(char c) {
    if (count < limit) buffer[count++] = c;
  }
  void repeat(char c, int32_t times) {
    for (int32_t i = 0; i < times && count < limit; ++i) buffer[count++] = c;
  }
};

enum Flag : uint32_t {
  kLeft = 1u << 0,
  kPlus = 1u << 1,
  kSpace = 1u << 2,
  kAlternate = 1u << 3,
  kZero = 1u << 4,
};

// What a directive asked for, once its flags, width, precision and length are read.
struct Directive {
  uint32_t flags = 0;
  int32_t width = 0;
  int32_t precision = -1;  // -1: none given
  bool halfWord = false;
};

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The board's CPU has no divide instruction; a multiply by the scaled reciprocal
// keeps the formatter free of a run-time division routine.
uint32_t divide_by_ten(uint32_t value) {
  return static_cast<uint32_t>((static_cast<uint64_t>(value) * 0xCCCCCCCDu) >> 35);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Widths beyond any buffer are held at a bound that cannot overflow.
int32_t read_number(const char*& p) {
  int32_t n = 0;
  for (; is_digit(*p); ++p)
    if (n < 100000000) n = n * 10 + (*p - '0');
  return n;
}

void pad_field(Sink& out, const Directive& d, int32_t length, bool leftSide) {
  bool left = (d.flags & kLeft) != 0;
  if (left != leftSide) return;
  if (d.width > length) out.repeat(' ', d.width - length);
}

// One integer field: sign or prefix, zeros, digits, with its width. Hexadecimal
// and octal digits come from shifts, so a host pointer needs no wide division.
void put_integer(Sink& out, const Directive& d, uintptr_t magnitude, uint32_t base, bool upper,
                 const char* prefix) {
  char digits[24];
  int32_t digitCount = 0;
  const char* table = upper ? kUpperDigits : kLowerDigits;
  if (base == 10) {
    uint32_t value = static_cast<uint32_t>(magnitude);
    do {
      uint32_t quotient = divide_by_ten(value);
      digits[digitCount++] = table[value - quotient * 10];
      value = quotient;
    } while (value != 0);
  } else {
    uint32_t shift = base == 16 ? 4 : 3;
    do {
      digits[digitCount++] = table[magnitude & (base - 1)];
      magnitude >>= shift;
    } while (magnitude != 0);
  }

  int32_t prefixLength = 0;
  while (prefix[prefixLength] != '\0') ++prefixLength;
  int32_t zeros = d.precision > digitCount ? d.precision - digitCount : 0;
  int32_t length = prefixLength + zeros + digitCount;
  // The zero flag fills the width, precision or not, unless the field is left-justified.
  if ((d.flags & (kZero | kLeft)) == kZero && d.width > length) {
    zeros += d.width - length;
    length = d.width;
  }

  pad_field(out, d, length, false);
  for (int32_t i = 0; i < prefixLength; ++i) out.put(prefix[i]);
  out.repeat('0', zeros);
  while (digitCount > 0) out.put(digits[--digitCount]);
  pad_field(out, d, length, true);
}

void put_text(Sink& out, const Directive& d, const char* text) {
  if (text == nullptr) text = "<NULL>";
  int32_t length = 0;
  while (text[length] != '\0' && (d.precision < 0 || length < d.precision)) ++length;
  pad_field(out, d, length, false);
  for (int32_t i = 0; i < length; ++i) out.put(text[i]);
  pad_field(out, d, length, true);
}

}  // namespace

int format_text(char* buffer, uint32_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = format_text_list(buffer, size, format, arguments);
  va_end(arguments);
  return n;
}

int format_text_list(char* buffer, uint32_t size, const char* format, va_list arguments) {
  Sink out{buffer, size == 0 ? 0 : size - 1, 0};
  va_list args;
  va_copy(args, arguments);

  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    ++p;

    Directive d;
    for (;; ++p) {
      if (*p == '-') {
        d.flags |= kLeft;
      } else if (*p == '+') {
        d.flags |= kPlus;
      } else if (*p == ' ') {
        d.flags |= kSpace;
      } else if (*p == '#') {
        d.flags |= kAlternate;
      } else if (*p == '0') {
        d.flags |= kZero;
      } else {
        break;
      }
    }

    if (*p == '*') {
      ++p;
      d.width = va_arg(args, int);
      if (d.width < 0) {
        d.flags |= kLeft;
        d.width = d.width == INT32_MIN ? INT32_MAX : -d.width;
      }
    } else {
      d.width = read_number(p);
    }

    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        d.precision = va_arg(args, int);
      } else {
        d.precision = read_number(p);
      }
      if (d.precision < 0) d.precision = 0;
    }

    if (*p == 'h') {
      d.halfWord = true;
      ++p;
    } else if (*p == 'l' || *p == 'q') {
      ++p;
    }

    char conversion = *p;
    if (conversion == '\0') {
      out.put('%');
      break;
    }
    ++p;

    switch (conversion) {
      case 'd':
      case 'i': {
        int32_t value = va_arg(args, int);
        if (d.halfWord) value = static_cast<int16_t>(value);
        uint32_t magnitude = static_cast<uint32_t>(value);
        const char* sign = "";
        if (value < 0) {
          magnitude = 0u - magnitude;
          sign = "-";
        } else if (d.flags & kPlus) {
          sign = "+";
        } else if (d.flags & kSpace) {
          sign = " ";
        }
        put_integer(out, d, magnitude, 10, false, sign);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint32_t value = va_arg(args, unsigned int);
        if (d.halfWord) value = static_cast<uint16_t>(value);
        uint32_t base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
        const char* prefix = "";
        if (d.flags & kAlternate) {
          if (conversion == 'o') prefix = "0";
          if (conversion == 'x') prefix = "0x";
          if (conversion == 'X') prefix = "0X";
        }
        put_integer(out, d, value, base, conversion == 'X', prefix);
        break;
      }
      case 'p': {
        uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        // A pointer with no width of its own shows all eight digits of a board address.
        if (d.width == 0) {
          d.width = 8;
          d.flags |= kZero;
        }
        put_integer(out, d, value, 16, false, (d.flags & kAlternate) ? "0x" : "");
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int) & 0xFF);
        pad_field(out, d, 1, false);
        out.put(c);
        pad_field(out, d, 1, true);
        break;
      }
      case 's':
        put_text(out, d, va_arg(args, const char*));
        break;
      case 'n':
        if (d.halfWord) {
          *va_arg(args, short*) = static_cast<short>(out.count);
        } else {
          *va_arg(args, int*) = static_cast<int>(out.count);
        }
        break;
      case '%':
        out.put('%');
        break;
      default:
        out.put('%');
        out.put(conversion);
        break;
    }
  }

  va_end(args);
  if (size != 0) buffer[out.count] = '\0';
  return static_cast<int>(out.count);
}
