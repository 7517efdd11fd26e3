// The 16-character display: an HD44780-style controller behind units 2 and 3.
#pragma once

#include <stdint.h>

#include "board/module_state.h"

inline constexpr int32_t kDisplayWidth = 16;

// A whole line of the display. A fixed text must be a literal of exactly 16
// characters, so a short one does not compile; a text formatted at run time gives
// its first 16 characters.
class DisplayText {
 public:
  constexpr DisplayText(const char (&text)[kDisplayWidth + 1]) : chars_(text) {}
  template <int32_t N>
  static constexpr DisplayText first_of(const char (&buffer)[N]) {
    static_assert(N >= kDisplayWidth, "the buffer holds fewer than 16 characters");
    return DisplayText(static_cast<const char*>(buffer), Formatted{});
  }
  constexpr const char* chars() const { return chars_; }

 private:
  struct Formatted {};
  constexpr DisplayText(const char* chars, Formatted) : chars_(chars) {}
  const char* chars_;
};

// The Set-DDRAM-address byte matching the controller's address counter, or -1.
extern MODULE_STATE int32_t cursorCache;

void lcd_init();
void lcd_show(const char* text, int32_t len);
inline void lcd_show(DisplayText text) { lcd_show(text.chars(), kDisplayWidth); }
void lcd_display_on();
void lcd_display_off();

void display_reset_state();
