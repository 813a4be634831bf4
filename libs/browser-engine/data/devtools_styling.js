(() => {
  if (window.__kelvarinDevtools) return;
  window.__kelvarinDevtools = true;
  if (!window.__kelvarinSide) window.__kelvarinSide = 'bottom';

  const GRADIENT = 'linear-gradient(135deg,#7a35e6 0%,#d4455f 55%,#ff6a00 100%)';
  const ACCOUNT = 'https://account.kelvarin.app/';
  const svg = (body) => 'url("data:image/svg+xml,' + encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>') + '")';
  const ICONS = {
    'Welcome': '<path d="M12 2l3 6 6 1-4.5 4 1 6-5.5-3-5.5 3 1-6L3 9l6-1z"/>',
    'Elements': '<path d="M8 6l-6 6 6 6M16 6l6 6-6 6"/>',
    'Console': '<path d="M4 6l6 6-6 6M12 18h8"/>',
    'Sources': '<path d="M6 2h9l5 5v15H6zM14 2v6h6"/>',
    'Network': '<path d="M2 12h20M12 2a15 15 0 010 20M12 2a15 15 0 000 20"/><circle cx="12" cy="12" r="10"/>',
    'Performance': '<path d="M3 12h4l3-8 4 16 3-8h4"/>',
    'Memory': '<rect x="4" y="6" width="16" height="12" rx="2"/><path d="M8 6V3M12 6V3M16 6V3M8 21v-3M12 21v-3M16 21v-3"/>',
    'Application': '<rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/>',
    'Security': '<path d="M12 2l8 4v6c0 5-3.5 9-8 10-4.5-1-8-5-8-10V6z"/>',
    'Lighthouse': '<path d="M10 2h4l1 6H9zM9 8l-2 14h10L15 8M4 6l3 1M20 6l-3 1"/>',
    'Recorder': '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="3"/>',
    'Styles': '<path d="M4 20l6-6M14 4l6 6-8 8-6-6z"/>',
    'Computed': '<rect x="4" y="3" width="16" height="18" rx="2"/><path d="M8 7h8M8 12h2M14 12h2M8 16h2M14 16h2"/>',
    'Layout': '<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M3 9h18M9 9v12"/>',
    'Event listeners': '<path d="M13 2L4 14h7l-1 8 9-12h-7z"/>',
    'Preferences': '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2"/>',
    'Workspace': '<path d="M3 7h6l2 2h10v10H3z"/>',
    'Experiments': '<path d="M9 2h6M10 2v6l-6 12h16L14 8V2"/>',
    'Ignore list': '<circle cx="12" cy="12" r="9"/><path d="M5.5 5.5l13 13"/>',
    'Devices': '<rect x="6" y="2" width="12" height="20" rx="2"/><path d="M11 18h2"/>',
    'Throttling': '<path d="M12 14l4-4M4 18a8 8 0 1116 0"/>',
    'Locations': '<path d="M12 22s7-7 7-12a7 7 0 10-14 0c0 5 7 12 7 12z"/><circle cx="12" cy="10" r="2"/>',
    'Shortcuts': '<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M6 10h2M10 10h2M14 10h2M7 14h10"/>',
  };
  const SETTINGS_TABS = new Set(['Preferences', 'Workspace', 'Experiments', 'Ignore list', 'Devices', 'Throttling',
    'Locations', 'Shortcuts']);
  const FEATURES = [
    ['Private search', 'Kelvarin search does not track or profile you, and no ads are targeted at you.'],
    ['Tracker blocking', 'Known tracker and advertising hosts are blocked before they load.'],
    ['HTTPS-only mode', 'Insecure http:// pages are upgraded or refused, and tracking parameters are removed from links.'],
    ['Safe by default', 'Camera, microphone, location and popup requests are denied until you decide otherwise.'],
    ['Local and telemetry-free', 'History, bookmarks and settings stay on this device in your own profile.'],
    ['Kelvarin account', 'Manage your Kelvarin account at account.kelvarin.app.', ACCOUNT],
  ];
  const STARTED = [
    ['Inspect elements', 'Open Elements to read and edit the page\u2019s HTML and CSS.'],
    ['Console', 'Run JavaScript and read the page\u2019s messages and errors.'],
    ['Network', 'See each request the page makes and how long it takes.'],
    ['Security', 'Check a site\u2019s certificate and connection details.'],
  ];

  let css = '';
  for (const [name, body] of Object.entries(ICONS)) {
    const settings = SETTINGS_TABS.has(name);
    const size = settings ? 20 : 14, gap = settings ? 10 : 6;
    css += `[data-kelvarin-icon="${name}"]::before{content:"";display:inline-block;flex:none;width:${size}px;` +
      `height:${size}px;margin-right:${gap}px;vertical-align:middle;background:${GRADIENT};` +
      `-webkit-mask:${svg(body)} center/contain no-repeat;mask:${svg(body)} center/contain no-repeat}`;
  }
  css += `.tabbed-pane-header-tab{overflow:visible!important;max-width:none!important}
.tabbed-pane-header-tab .tabbed-pane-header-tab-title{text-overflow:clip!important;overflow:visible!important}
.kelvarin-link{color:var(--sys-color-primary,#8b5cf6);text-decoration:underline;cursor:pointer}
.kelvarin-ring{width:56px;height:56px;border-radius:50%;background:${GRADIENT};
-webkit-mask:radial-gradient(circle,transparent 55%,#000 56%);mask:radial-gradient(circle,transparent 55%,#000 56%)}
.settings-window-title .kelvarin-ring{width:24px;height:24px;display:inline-block;vertical-align:middle;margin-right:8px}
.kelvarin-welcome{position:absolute;left:0;right:0;bottom:0;overflow:auto;z-index:10;padding:28px 32px;
background:var(--sys-color-cdt-base-container,#fff);color:var(--sys-color-on-surface,#1d1740);font:13px system-ui}
.kelvarin-welcome h1{font-size:22px;margin:14px 0 6px}.kelvarin-welcome .cols{display:flex;gap:28px;flex-wrap:wrap;margin-top:20px}
.kelvarin-welcome .col{flex:1 1 280px}.kelvarin-welcome h2{font-size:14px;margin:0 0 10px}
.kelvarin-card{display:flex;gap:10px;padding:10px 12px;margin-bottom:8px;border:1px solid #8884;border-radius:10px;text-decoration:none;color:inherit}
.kelvarin-card b{display:block}.kelvarin-dock{display:flex;align-items:center;gap:6px;padding:4px 12px}
.kelvarin-dock button{width:26px;height:22px;border:1px solid #8886;border-radius:6px;background:none;cursor:pointer}
.kelvarin-dock button.on{background:${GRADIENT};border-color:transparent}`;

  const styled = new WeakSet();
  const addStyle = (root) => {
    if (styled.has(root)) return;
    styled.add(root);
    const s = document.createElement('style');
    s.textContent = css;
    const parent = root === document ? (document.head || document.documentElement) : root;
    if (parent) parent.prepend(s);
  };

  const roots = () => {
    const out = [document];
    const walk = (root) => {
      for (const el of root.querySelectorAll('*')) if (el.shadowRoot) { out.push(el.shadowRoot); walk(el.shadowRoot); }
    };
    walk(document);
    return out;
  };

  const tabTitle = (tab) => (tab.getAttribute('aria-label') || tab.textContent || '').trim();
  const markTabs = (root) => {
    const tabs = root.querySelectorAll('[role=tab]');
    if (tabs.length === 0 && !root.querySelector('.settings-window-title')) return;
    addStyle(root);
    for (const tab of tabs) {
      const title = tabTitle(tab);
      if (ICONS[title] && tab.dataset.kelvarinIcon !== title) tab.dataset.kelvarinIcon = title;
    }
    const heading = root.querySelector('.settings-window-title');
    if (heading && !heading.querySelector('.kelvarin-ring')) {
      for (const img of heading.querySelectorAll('img,svg,.chrome-logo')) img.remove();
      const ring = document.createElement('span');
      ring.className = 'kelvarin-ring';
      heading.prepend(ring);
    }
  };

  const card = ([title, text, href]) => {
    const c = document.createElement(href ? 'a' : 'div');
    c.className = 'kelvarin-card';
    if (href) { c.href = href; c.target = '_blank'; c.rel = 'noopener'; }
    const body = document.createElement('div');
    const b = document.createElement('b');
    b.textContent = title;
    const p = document.createElement('span');
    p.textContent = text;
    body.append(b, p);
    const icon = document.createElement('span');
    icon.dataset.kelvarinIcon = 'Welcome';
    c.append(icon, body);
    return c;
  };
  const column = (heading, rows) => {
    const col = document.createElement('div');
    col.className = 'col';
    const h = document.createElement('h2');
    h.textContent = heading;
    col.append(h, ...rows.map(card));
    return col;
  };

  // DevTools keeps a pane's tab strip in the pane's own shadow root, where
  // closest() stops: look on through the hosts above it.
  const closestAcross = (el, selector) => {
    for (let n = el; n; n = n.getRootNode().host || null) {
      const hit = n.closest(selector);
      if (hit) return hit;
    }
    return null;
  };

  const welcome = (root) => {
    const strip = Array.from(root.querySelectorAll('[role=tablist]')).find((list) =>
      Array.from(list.querySelectorAll('[role=tab]')).some((t) => tabTitle(t) === 'Elements'));
    if (!strip) return;
    let tab = strip.querySelector('[data-kelvarin-welcome]');
    const pane = closestAcross(strip, '.tabbed-pane');
    // Beside the strip in the pane's shadow root, where our style is; never
    // in the strip's own header.
    const holder = pane && pane.shadowRoot && pane.shadowRoot.contains(strip) ? pane.shadowRoot : pane;
    if (!tab) {
      tab = document.createElement('div');
      tab.setAttribute('role', 'tab');
      tab.className = 'tabbed-pane-header-tab selected';
      tab.dataset.kelvarinWelcome = '1';
      tab.dataset.kelvarinIcon = 'Welcome';
      const title = document.createElement('span');
      title.className = 'tabbed-pane-header-tab-title';
      title.textContent = 'Welcome';
      tab.appendChild(title);
      const overlay = document.createElement('div');
      overlay.className = 'kelvarin-welcome';
      const ring = document.createElement('div');
      ring.className = 'kelvarin-ring';
      const h = document.createElement('h1');
      h.textContent = 'Welcome to Kelvarin DevTools';
      const line = document.createElement('div');
      line.textContent = 'Kelvarin Browser is built with Chromium. Everything here runs on your device.';
      const cols = document.createElement('div');
      cols.className = 'cols';
      cols.append(column('Kelvarin features', FEATURES), column('Get started with DevTools', STARTED));
      overlay.append(ring, h, line, cols);
      const show = (on) => {
        overlay.style.display = on ? '' : 'none';
        tab.classList.toggle('selected', on);
        for (const other of strip.querySelectorAll('[role=tab]'))
          if (other !== tab && on) other.classList.remove('selected');
      };
      tab.addEventListener('mousedown', (e) => { e.stopPropagation(); show(true); }, true);
      strip.addEventListener('mousedown', (e) => {
        const t = e.target.closest && e.target.closest('[role=tab]');
        if (t && t !== tab) show(false);
      }, true);
      if (pane) {
        if (getComputedStyle(pane).position === 'static') pane.style.position = 'relative';
        overlay.style.top = (strip.getBoundingClientRect().height || 27) + 'px';
        holder.appendChild(overlay);
      }
      show(true);
    }
    if (strip.firstElementChild !== tab) strip.prepend(tab);
    // The selection underline follows the selected tab.
    const selected = strip.querySelector('[role=tab].selected');
    const line = strip.parentElement && strip.parentElement.querySelector('.tabbed-pane-tab-slider');
    if (selected && line) {
      const a = selected.getBoundingClientRect(), b = strip.getBoundingClientRect();
      const left = a.left - b.left, width = a.width;
      const now = line.getBoundingClientRect();
      if (Math.abs(now.left - b.left - left) > 0.5 || Math.abs(now.width - width) > 0.5) {
        line.style.transform = `translateX(${left}px) scaleX(${width})`;
        line.style.width = '1px';
      }
    }
  };

  const account = (root) => {
    for (const el of root.querySelectorAll('.not-signed-in:not([data-kelvarin-account])')) {
      el.dataset.kelvarinAccount = '1';
      const text = document.createElement('span');
      text.textContent = 'You\u2019re not signed in to Kelvarin. ';
      const link = document.createElement('a');
      link.className = 'kelvarin-link';
      link.href = ACCOUNT;
      link.target = '_blank';
      link.textContent = 'Sign in with your Kelvarin account';
      el.replaceChildren(text, link);
    }
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (/Chrome (color scheme|theme)/.test(n.nodeValue)) n.nodeValue = n.nodeValue.replace(/Chrome (color scheme|theme)/g, 'Kelvarin $1');
    }
  };

  const SIDES = [['undock', 'Undock into floating window'], ['left', 'Dock to left'], ['bottom', 'Dock to bottom'],
    ['right', 'Dock to right']];
  const dockRow = (root) => {
    for (const menu of root.querySelectorAll('[role=menu]')) {
      if (menu.querySelector('.kelvarin-dock')) continue;
      const labels = Array.from(menu.querySelectorAll('[role=menuitem],[role=menuitemcheckbox]')).map((i) => i.textContent.trim());
      if (!labels.some((l) => l.startsWith('Show Console drawer') || l.startsWith('Search'))) continue;
      const row = document.createElement('div');
      row.className = 'kelvarin-dock';
      const label = document.createElement('span');
      label.textContent = 'Dock side';
      label.style.marginRight = 'auto';
      row.appendChild(label);
      for (const [side, title] of SIDES) {
        const b = document.createElement('button');
        b.title = title;
        b.setAttribute('aria-label', title);
        if (side === window.__kelvarinSide) b.className = 'on';
        let done = false;
        const act = (e) => {
          e.preventDefault();
          e.stopPropagation();
          if (done) return;
          done = true;
          window.__kelvarinSide = side;
          const host = menu.getRootNode().host;
          document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true, composed: true }));
          if (host) host.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, composed: true }));
          const before = document.title;
          document.title = 'kelvarin-dock:' + side;
          setTimeout(() => {
            document.title = before.startsWith('kelvarin-dock:') ? 'DevTools' : before;
          }, 250);
        };
        for (const type of ['mousedown', 'pointerdown', 'click']) b.addEventListener(type, act, true);
        row.appendChild(b);
      }
      menu.prepend(row);
    }
  };

  const tick = () => {
    for (const root of roots()) {
      markTabs(root);
      welcome(root);
      account(root);
      dockRow(root);
    }
  };

  // Shadow roots made later are watched, so a menu gets its row as it shows.
  const watch = (root) => new MutationObserver(() => { dockRow(root); markTabs(root); welcome(root); })
    .observe(root, { childList: true, subtree: true });
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    watch(root);
    return root;
  };
  for (const root of roots()) watch(root);
  tick();
  setInterval(tick, 900);
})();
