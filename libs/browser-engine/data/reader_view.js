(() => {
  const root = document.documentElement;
  if (root.dataset.kelvarinReader) { location.reload(); return; }
  const candidates = Array.from(document.querySelectorAll(
    'article, main, [role=main], .post, .article, .entry-content, .post-content, #content, .content'));
  if (candidates.length === 0 && document.body) candidates.push(document.body);
  const score = (el) => Array.from(el.querySelectorAll('p')).reduce((n, p) => n + p.textContent.trim().length, 0);
  let best = null, bestScore = -1;
  for (const c of candidates) {
    const s = score(c);
    if (s > bestScore) { best = c; bestScore = s; }
  }
  if (!best || bestScore < 250) {
    const note = document.createElement('div');
    note.textContent = 'Reader view is not available for this page.';
    note.setAttribute('style', 'position:fixed;left:50%;bottom:28px;transform:translateX(-50%);background:#341680;color:#fff;padding:12px 20px;border-radius:999px;font:14px system-ui;z-index:2147483647;box-shadow:0 8px 30px #0006');
    (document.body || root).appendChild(note);
    setTimeout(() => note.remove(), 3000);
    return;
  }
  const h1 = document.querySelector('h1');
  const title = (h1 ? h1.textContent : document.title).trim();
  const site = location.hostname.replace(/^www\./, '');
  const keep = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'IMG', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'PRE',
    'CODE', 'A', 'FIGURE', 'FIGCAPTION', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TD', 'TH', 'EM', 'STRONG', 'B', 'I',
    'BR', 'HR', 'SPAN', 'DIV', 'SECTION', 'ARTICLE', 'SUB', 'SUP']);
  const clutter = 'table.infobox, .infobox, .navbox, .mw-editsection, .noprint, .hatnote, .metadata, .toc, #toc, ' +
    '.sidebar, nav, aside, footer, header, form, button, script, style, noscript, iframe, [role=navigation], ' +
    '[class*=advert], [class*=share], [class*=social], [class*=comment], [aria-hidden=true]';
  const web = (u) => /^https?:/i.test(u || '');
  const clean = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return document.createTextNode(node.textContent);
    if (node.nodeType !== Node.ELEMENT_NODE) return null;
    if (!keep.has(node.tagName) || node.matches(clutter)) return null;
    if (node.tagName === 'IMG') {
      const src = node.currentSrc || node.src;
      if (!web(src) || (node.naturalWidth && node.naturalWidth < 80)) return null;
      const img = document.createElement('img');
      img.src = src;
      img.alt = node.alt || '';
      return img;
    }
    const copy = document.createElement(node.tagName);
    if (node.tagName === 'A' && web(node.href)) copy.href = node.href;
    for (const child of node.childNodes) {
      const c = clean(child);
      if (c) copy.appendChild(c);
    }
    return copy;
  };
  const article = clean(best) || document.createElement('div');
  const first = article.querySelector('h1');
  if (first && first.textContent.trim() === title) first.remove();
  const style = document.createElement('style');
  style.textContent = `
:root{--bg:#faf8ff;--ink:#1d1840;--muted:#6b6790;--accent:#6228d6;--size:19px}
:root[data-theme=dark]{--bg:#16132a;--ink:#ece8f8;--muted:#a7a2c8;--accent:#a98bff}
body{margin:0;background:var(--bg);color:var(--ink)}
.col{max-width:720px;margin:0 auto;padding:40px 24px 120px;font-size:var(--size);line-height:1.75;font-family:Georgia,"Times New Roman",serif}
.t{font-weight:bold;font-size:2.1em;line-height:1.2;font-family:system-ui,sans-serif;margin:0 0 8px}
.site{color:var(--muted);font:14px system-ui;margin-bottom:32px}
.bar{position:sticky;top:0;display:flex;justify-content:flex-end;gap:8px;padding:12px 20px;background:var(--bg);border-bottom:1px solid #8883;font:13px system-ui}
.bar b{margin-right:auto;color:var(--muted);font-weight:600}
.bar button{border-radius:999px;padding:6px 14px;border:1px solid #8885;background:none;color:var(--ink);font:inherit;cursor:pointer}
.bar button:hover{color:var(--accent);border-color:var(--accent)}
img{max-width:100%;border-radius:12px;margin:16px 0}
a{color:var(--accent)}
pre{overflow:auto;background:#8881;padding:14px;border-radius:12px;font-size:.8em}
blockquote{margin:1em 0;padding-left:1em;border-left:4px solid var(--accent);color:var(--muted)}
h2,h3{font-family:system-ui,sans-serif;line-height:1.3}
table{border-collapse:collapse}td,th{border:1px solid #8884;padding:6px 10px}`;
  const bar = document.createElement('div');
  bar.className = 'bar';
  const label = document.createElement('b');
  label.textContent = 'Reader view';
  bar.appendChild(label);
  let size = 19;
  const button = (text, act) => {
    const b = document.createElement('button');
    b.textContent = text;
    b.addEventListener('click', act);
    bar.appendChild(b);
  };
  button('A\u2212', () => { size = Math.max(14, size - 2); root.style.setProperty('--size', size + 'px'); });
  button('A+', () => { size = Math.min(32, size + 2); root.style.setProperty('--size', size + 'px'); });
  button('Theme', () => { root.dataset.theme = root.dataset.theme === 'dark' ? 'light' : 'dark'; });
  button('Exit', () => location.reload());
  const col = document.createElement('main');
  col.className = 'col';
  const heading = document.createElement('h1');
  heading.className = 't';
  heading.textContent = title;
  const siteLine = document.createElement('div');
  siteLine.className = 'site';
  siteLine.textContent = site;
  col.append(heading, siteLine, article);
  document.head.replaceChildren(style);
  document.body.replaceChildren(bar, col);
  document.body.removeAttribute('class');
  document.body.removeAttribute('style');
  root.dataset.kelvarinReader = '1';
  scrollTo(0, 0);
})();
