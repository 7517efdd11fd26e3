// The fatal alert loop: the end of every condition that stops the update.
#pragma once

// Lowers the alert line, freezes the light pattern, flickers the lights and blinks
// the display with the text it last showed, until the board is reset.
[[noreturn]] void fatal_blink();
