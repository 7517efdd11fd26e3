// The 16-character display: an HD44780-style controller behind units 2 and 3.
#pragma once

#include <stdint.h>

// The Set-DDRAM-address byte matching the controller's address counter, or -1.
extern int32_t cursorCache;

void lcd_init();
void lcd_show(const char* text, int32_t len);
void lcd_display_on();
void lcd_display_off();

void display_reset_state();
