(() => {
  // The page may have moved on since the browser checked it: fill only
  // where the saved sign-in belongs.
  if (location.origin !== __ORIGIN__) return;
  const user = __USER__;
  const pass = __PASS__;
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const inputs = Array.from(document.querySelectorAll('input')).filter(visible);
  const target = inputs.find((el) => (el.type || '').toLowerCase() === 'password');
  if (!target) return;
  let field = null;
  for (const el of inputs) {
    if (el === target) break;
    const type = (el.getAttribute('type') || 'text').toLowerCase();
    if (type === 'text' || type === 'email' || type === 'tel') field = el;
  }
  const set = (el, value) => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  if (field && user !== '') set(field, user);
  set(target, pass);
})();
