(() => {
  if (window.__kelvarinPopupSize) return;
  window.__kelvarinPopupSize = true;
  const report = () => {
    const body = document.body;
    if (!body) return;
    let right = 0, bottom = 0;
    const consider = (el) => {
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden' || style.position === 'fixed') return;
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) return;
      right = Math.max(right, box.right);
      bottom = Math.max(bottom, box.bottom);
    };
    consider(body);
    const all = body.getElementsByTagName('*');
    for (let i = 0; i < all.length && i < 3000; i++) consider(all[i]);
    const text = 'kelvarin-popup-size:' + Math.ceil(right) + ',' + Math.ceil(Math.max(bottom, body.scrollHeight));
    if (text === window.__kelvarinLastSize) return;
    window.__kelvarinLastSize = text;
    const before = document.title;
    document.title = text;
    setTimeout(() => { document.title = before; }, 30);
  };
  report();
  if (typeof ResizeObserver === 'function' && document.documentElement)
    new ResizeObserver(report).observe(document.documentElement);
  setInterval(report, 400);
})();
