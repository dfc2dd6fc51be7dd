#pragma once
// The picture editor's figures: drawing a text as wide as a picture may be, and
// what its preview of a running line costs the processor.

namespace bench {

// Milliseconds to draw a text of 512 columns (64 letters of Terminus Font 16).
double render_widest_text_ms();

// The share of one core, in per cent, that the editor's window takes while it
// shows a running line of 512 columns at the fastest speed for `seconds`.
double preview_cpu_percent(double seconds);

}  // namespace bench
