// The games page: "Kelvarin Bounce" in a generated page of its own, with no
// network and nothing stored.

#include "kelvarin/engine/bounce_game.h"
#include "kelvarin/engine/tab_operations.h"

namespace kelvarin::engine {

// Returns one self-contained HTML document that joins a fixed head and canvas, the shared bounce
// game script and the closing tags.
std::string games_page_html() {
  // The canvas has 840 by 1120 drawing pixels, the same 3:4 shape as the CSS box. At the 560px
  // height limit the box is 420px wide, so there are two drawing pixels per CSS pixel; changing
  // one ratio alone would stretch the picture.
  std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Kelvarin Games</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root{--bg:#f6f3ff;--ink:#1d1740;--muted:#5d5a7a;--line:#e3dcf7;--glow1:#7a35e644;--glow2:#ff6a0033}
@media (prefers-color-scheme: dark){:root{--bg:#0d0b17;--ink:#f1eefc;--muted:#a9a5c4;--line:#2b2646;--glow1:#7a35e655;--glow2:#ff6a0030}}
body{margin:0;min-height:100vh;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;
font:16px/1.5 "Segoe UI",system-ui,sans-serif;color:var(--ink);
background:radial-gradient(900px 500px at 15% 10%,var(--glow1),transparent 60%),
radial-gradient(800px 500px at 90% 95%,var(--glow2),transparent 60%),var(--bg)}
h1{font-size:22px;margin:0}
#game{height:min(72vh,560px);aspect-ratio:3/4;max-width:92vw;border-radius:22px;border:1px solid var(--line);touch-action:none}
.note{color:var(--muted);font-size:13px;margin:0}
</style></head><body>
<h1>Kelvarin Bounce</h1>
<canvas id="game" width="840" height="1120"></canvas>
<p class="note">Works offline &mdash; no network, no tracking.</p>
<script>
)HTML";
  // Appended inside the script element left open above, after the canvas it follows in the
  // document.
  html += bounce_game_script();
  html += "</script>\n</body></html>";
  return html;
}

}  // namespace kelvarin::engine
