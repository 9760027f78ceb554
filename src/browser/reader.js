// vesk AI page reader/actor, evaluated in the browser pane's page in a script world of its own.
// Installs window.__vesk once per document: a numbered list of what one can click or type into,
// the page's visible text, and actions on numbered elements. It fills no secret field and types
// no card number. It uses only the DOM; the page's own scripts cannot see or change it.
(function () {
  'use strict';
  if (window.__vesk) return;

  const INTERACTIVE = [
    'a[href]', 'button', 'input:not([type=hidden])', 'textarea', 'select', 'summary',
    '[role=button]', '[role=link]', '[role=tab]', '[role=menuitem]', '[role=menuitemcheckbox]',
    '[role=menuitemradio]', '[role=checkbox]', '[role=radio]', '[role=switch]', '[role=option]',
    '[role=combobox]', '[role=textbox]', '[role=searchbox]', '[role=slider]', '[role=treeitem]',
    '[contenteditable=""]', '[contenteditable=true]', '[onclick]', '[tabindex]:not([tabindex="-1"])',
    '[class*="btn"]', '[class*="button"]',
  ].join(',');
  // An element matching none of these but holding a real control is only a wrapper around it.
  const OWN_CONTROL = 'a,button,input,textarea,select,summary,label,[role],[contenteditable],[onclick],[tabindex]';
  const SECRET_HINT = /(^|\s)(cc-|one-time-code)|card.?num|cvv|cvc|security.?code|\bssn\b|social.?security|passw/i;
  const CARD_LIKE = /^[\d \-]{13,23}$/;
  const TABBABLE = 'a[href],button,input,select,textarea,[tabindex]:not([tabindex="-1"])';
  const MAX_SHADOW_DEPTH = 7;
  const KEY_CODES = new Map([
    ['Enter', 13], ['Escape', 27], ['Tab', 9], ['Backspace', 8], ['Delete', 46],
    ['ArrowUp', 38], ['ArrowDown', 40], ['ArrowLeft', 37], ['ArrowRight', 39],
    [' ', 32], ['Space', 32], ['Home', 36], ['End', 35], ['PageUp', 33], ['PageDown', 34],
  ]);
  const SECRET_REFUSAL = 'That is a password / card / secret field. vesk AI never fills those; ask the person to do it.';
  const CARD_REFUSAL = 'That looks like a card number. vesk AI never types card numbers.';
  const OVERLAY_ID = 'vesk-ai-overlay';
  // A snapshot of a very large page stops looking at elements after this long, so that it
  // answers within a few seconds on any page (an action is given 15).
  const WALK_BUDGET_MS = 2500;

  // Element numbers live as long as the document; they are never reused.
  let next = 1;
  const ids = new WeakMap();
  const byId = new Map();

  function idOf(el) {
    let n = ids.get(el);
    if (n !== undefined) {
      const ref = byId.get(n);
      if (!ref || ref.deref() !== el) byId.set(n, new WeakRef(el));
      return n;
    }
    n = next++;
    ids.set(el, n);
    byId.set(n, new WeakRef(el));
    return n;
  }

  function get(n) {
    const ref = byId.get(Number(n));
    const el = ref && ref.deref();
    return el && el.isConnected ? el : null;
  }

  const ok = (text) => ({ ok: true, text });
  const fail = (error) => ({ ok: false, error });
  const gone = (n) => fail('No element [' + n + '] on the page any more. Take a fresh snapshot and use a current number.');

  // This text stays ASCII, as the program embeds it byte for byte: \u2026 is the ellipsis and
  // \u2192 the arrow of link lines.
  const clean = (v) => (v === null || v === undefined ? '' : String(v)).replace(/\s+/g, ' ').trim();
  const cut = (s, n) => (s.length > n ? s.slice(0, n - 1) + '\u2026' : s);
  const quoted = (s) => '"' + s + '"';
  const textOf = (el) => (el && typeof el.innerText === 'string' ? el.innerText : '');
  const tagOf = (el) => String(el.localName || '').toLowerCase();
  const attr = (el, name) => el.getAttribute(name) || '';

  function visible(el) {
    if (typeof el.checkVisibility === 'function' &&
        !el.checkVisibility({ opacityProperty: true, visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true }))
      return false;
    const r = el.getBoundingClientRect();
    return r.width > 1 && r.height > 1;
  }

  function nearScreen(el) {
    const r = el.getBoundingClientRect();
    const vh = window.innerHeight;
    return r.bottom > -0.5 * vh && r.top < 1.5 * vh && r.right > 0 && r.left < window.innerWidth;
  }

  const inputType = (el) => String(el.type || '').toLowerCase() || 'text';

  function isSecret(el) {
    if (tagOf(el) === 'input' && inputType(el) === 'password') return true;
    return SECRET_HINT.test(attr(el, 'autocomplete') + ' ' + attr(el, 'name') + ' ' + attr(el, 'id'));
  }

  function roleOf(el) {
    const tag = tagOf(el);
    if (tag === 'input') {
      const t = inputType(el);
      return ['checkbox', 'radio', 'submit', 'button', 'file'].includes(t) ? t : 'input[' + t + ']';
    }
    const role = el.getAttribute('role');
    if (role) return role;
    if (tag === 'a') return 'link';
    if (tag === 'button' || tag === 'summary') return 'button';
    if (tag === 'textarea' || tag === 'select') return tag;
    if (el.isContentEditable) return 'editor';
    return tag;
  }

  function labelOf(el) {
    const tag = tagOf(el);
    const steps = [
      () => attr(el, 'aria-label'),
      () => attr(el, 'aria-labelledby').split(/\s+/).filter(Boolean)
        .map((id) => textOf(document.getElementById(id))).join(' '),
      () => (el.labels && el.labels[0] ? textOf(el.labels[0]) : ''),
      () => (tag === 'input' || tag === 'select' || tag === 'textarea' ? '' : textOf(el)),
      () => (tag === 'input' && ['submit', 'button'].includes(inputType(el)) ? el.value : ''),
      () => attr(el, 'title') || attr(el, 'placeholder') || attr(el, 'alt') || attr(el, 'name'),
      () => {
        const img = el.querySelector('img[alt]');
        return img ? img.getAttribute('alt') : '';
      },
    ];
    for (const step of steps) {
      const s = clean(step());
      if (s) return cut(s, 70);
    }
    return '';
  }

  function linkTarget(el) {
    try {
      const u = new URL(el.getAttribute('href'), location.href);
      return cut(u.origin === location.origin ? u.pathname + u.search : u.href, 80);
    } catch (e) {
      return null;
    }
  }

  // The element's line; `label` is handed back too, so callers need not compute it twice.
  function describe(el) {
    const tag = tagOf(el);
    const n = idOf(el);
    const role = roleOf(el);
    const label = labelOf(el);
    let line = '[' + n + '] ' + role + (label ? ' ' + quoted(label) : '');
    if (tag === 'a' && el.hasAttribute('href')) {
      const target = linkTarget(el);
      if (target !== null) line += ' \u2192 ' + target;
    }
    if (tag === 'input' || tag === 'textarea') {
      const t = inputType(el);
      if (tag === 'input' && (t === 'checkbox' || t === 'radio')) line += el.checked ? ' (checked)' : ' (unchecked)';
      else if (isSecret(el)) line += ' (secret field: never fill)';
      else if (el.value) line += ' value=' + quoted(cut(clean(el.value), 60));
    } else if (tag === 'select') {
      const chosen = el.options[el.selectedIndex];
      const options = Array.from(el.options).slice(0, 12).map((o) => quoted(cut(clean(o.text), 30)));
      line += ' value=' + quoted(chosen ? clean(chosen.text) : '') + ' options=[' + options.join(', ') + ']';
    } else if (el.isContentEditable) {
      const text = clean(textOf(el));
      if (text) line += ' value=' + quoted(cut(text, 60));
    }
    const expanded = el.getAttribute('aria-expanded');
    if (expanded) line += expanded === 'true' ? ' (expanded)' : ' (collapsed)';
    const state = el.getAttribute('aria-selected') || el.getAttribute('aria-checked') || el.getAttribute('aria-pressed');
    if (state === 'true') line += ' (on)';
    if (el.matches(':disabled') || el.getAttribute('aria-disabled') === 'true') line += ' (disabled)';
    return { line, role, label };
  }

  // Interactive elements in document order, then those of each open shadow root, depth first.
  function candidates() {
    const out = [];
    const seen = new Set();
    const walk = (root, depth) => {
      for (const el of root.querySelectorAll(INTERACTIVE)) {
        if (!seen.has(el)) {
          seen.add(el);
          out.push(el);
        }
      }
      if (depth >= MAX_SHADOW_DEPTH) return;
      for (const el of root.querySelectorAll('*')) if (el.shadowRoot) walk(el.shadowRoot, depth + 1);
    };
    walk(document, 0);
    return out;
  }

  function documentHeight() {
    const root = document.documentElement;
    return Math.max(root ? root.scrollHeight : 0, document.body ? document.body.scrollHeight : 0);
  }

  function pageText(limit, offset) {
    const main = document.querySelector('main, [role=main], article');
    let text = textOf(main);
    if (text.length <= 400) text = textOf(document.body);
    text = text.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
    const from = Math.max(0, Math.floor(Number(offset)) || 0);
    const size = Math.max(0, Math.floor(Number(limit)) || 0);
    let out = text.slice(from, from + size);
    if (text.length > from + size) {
      out += '\n\u2026(' + (text.length - from - size) + ' more characters; read_text with offset ' + (from + size) + ' continues)';
    }
    return out;
  }

  function snapshot(options) {
    const opts = options && typeof options === 'object' ? options : {};
    for (const [n, ref] of byId) {
      const el = ref.deref();
      if (!el || !el.isConnected) byId.delete(n);
    }
    const query = opts.query ? String(opts.query).toLowerCase() : '';
    const overlay = document.getElementById(OVERLAY_ID);
    const lines = [];
    let offScreen = 0;
    let unseen = 0;
    const all = candidates();
    const started = performance.now();
    for (let i = 0; i < all.length; i++) {
      if (i % 64 === 0 && performance.now() - started > WALK_BUDGET_MS) {
        unseen = all.length - i;
        break;
      }
      const el = all[i];
      if (overlay && overlay.contains(el)) continue;
      if (!el.matches(OWN_CONTROL) && el.querySelector('a[href],button,input')) continue;
      if (!visible(el)) continue;
      if (!query && !nearScreen(el)) {
        offScreen++;
        continue;
      }
      const { line, label } = describe(el);
      if (tagOf(el) === 'label' && !label) continue;
      if (query && !line.toLowerCase().includes(query)) continue;
      lines.push(line);
    }
    const cap = Number(opts.max) > 0 ? Math.floor(Number(opts.max)) : 140;

    const vh = window.innerHeight;
    const height = documentHeight();
    const down = Math.round((window.scrollY / Math.max(1, height - vh)) * 100);
    const screens = Math.round((height / Math.max(1, vh)) * 10) / 10;
    const out = [
      'URL: ' + location.href,
      'Title: ' + document.title,
      'Scroll: ' + down + '% down (page is ' + screens + ' screens tall)',
    ];
    const dialog = document.querySelector('dialog[open], [role=dialog], [aria-modal=true]');
    if (dialog && visible(dialog)) out.push('A dialog/popup is open on top of the page.');
    out.push(query ? 'Elements matching ' + quoted(opts.query) + ':' : 'Elements:');
    if (lines.length) out.push(...lines.slice(0, cap));
    else out.push('(none found)');
    if (lines.length > cap) out.push('\u2026and ' + (lines.length - cap) + ' more');
    if (offScreen) out.push('(' + offScreen + ' more elements are off-screen; scroll to reach them)');
    if (unseen) {
      out.push('(the page is very large: ' + unseen + ' more elements were not looked at; ' +
        (query ? 'try a narrower query, or scroll and look again)' : 'scroll and look again, or use a query)'));
    }
    if (!query) out.push('', 'Visible text:', pageText(Number(opts.textLimit) > 0 ? opts.textLimit : 4500, 0));
    return out.join('\n');
  }

  function info(n) {
    const el = get(n);
    if (!el) return null;
    const form = el.form || el.closest('form');
    const submitLabels = form
      ? Array.from(form.querySelectorAll('button, input[type=submit i]')).map(labelOf).filter(Boolean).slice(0, 5)
      : [];
    return {
      label: labelOf(el),
      role: roleOf(el),
      href: typeof el.href === 'string' ? el.href : '',
      secret: isSecret(el),
      type: typeof el.type === 'string' ? el.type : '',
      inForm: !!form,
      submitLabels,
      host: location.hostname,
    };
  }

  // The focused element, looking into open shadow roots.
  function focused() {
    let el = document.activeElement;
    while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
    return el;
  }

  const isPageRoot = (el) => !el || el === document.body || el === document.documentElement;

  function activeRef() {
    const el = focused();
    return isPageRoot(el) ? 0 : idOf(el);
  }

  function centre(el) {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }

  // Containment across shadow boundaries: the document sees a shadow element's host at its place.
  function holds(outer, inner) {
    for (let node = inner; node; node = node.parentNode || node.host) if (node === outer) return true;
    return false;
  }

  function focusQuietly(el) {
    try {
      el.focus({ preventScroll: true });
    } catch (e) {
      // Not focusable; the action goes on without focus.
    }
  }

  function click(n) {
    const el = get(n);
    if (!el) return gone(n);
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const { x, y } = centre(el);
    let note = '';
    const top = document.elementFromPoint(x, y);
    if (top && top !== el && !holds(top, el) && !holds(el, top) && top.getRootNode() === document) {
      note = ' (something else, ' + quoted(cut(labelOf(top) || tagOf(top), 40)) + ', was drawn on top of it)';
    }
    focusQuietly(el);
    const base = { bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y, button: 0 };
    const pointer = { ...base, pointerType: 'mouse', isPrimary: true };
    el.dispatchEvent(new PointerEvent('pointerdown', pointer));
    el.dispatchEvent(new MouseEvent('mousedown', base));
    el.dispatchEvent(new PointerEvent('pointerup', pointer));
    el.dispatchEvent(new MouseEvent('mouseup', base));
    if (typeof el.click === 'function') el.click();
    else el.dispatchEvent(new MouseEvent('click', base));
    return ok('Clicked ' + roleOf(el) + ' ' + quoted(labelOf(el)) + note);
  }

  function passesCardTest(digits) {
    if (digits.length < 13 || digits.length > 19) return false;
    let sum = 0;
    for (let i = digits.length - 1, k = 0; i >= 0; i--, k++) {
      let d = digits.charCodeAt(i) - 48;
      if (k % 2 === 1) {
        d *= 2;
        if (d > 9) d -= 9;
      }
      sum += d;
    }
    return sum % 10 === 0;
  }

  function type(n, text, submit, append) {
    const el = get(n);
    if (!el) return gone(n);
    if (isSecret(el)) return fail(SECRET_REFUSAL);
    const s = text === null || text === undefined ? '' : String(text);
    if (CARD_LIKE.test(s) && passesCardTest(s.replace(/\D/g, ''))) return fail(CARD_REFUSAL);
    el.scrollIntoView({ block: 'center', behavior: 'instant' });
    focusQuietly(el);
    const tag = tagOf(el);
    if (tag === 'input' || tag === 'textarea') {
      const t = inputType(el);
      if (tag === 'input' && ['checkbox', 'radio', 'file', 'submit', 'button'].includes(t)) {
        return fail('[' + n + '] is a ' + t + ', not a text box. Use click.');
      }
      const value = (append ? el.value : '') + s;
      // The element type's own setter, so frameworks that track the property see a change.
      const proto = tag === 'input' ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new InputEvent('input', { bubbles: true, composed: true, inputType: 'insertText', data: value }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
    } else if (el.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(el);
      if (append) range.collapse(false);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      document.execCommand('insertText', false, s);
    } else {
      return fail('[' + n + '] is not something you can type into.');
    }
    let answer = 'Typed into ' + roleOf(el) + ' ' + quoted(labelOf(el));
    if (submit) answer += '; ' + pressKey('Enter').text;
    return ok(answer);
  }

  function select(n, option) {
    const el = get(n);
    if (!el) return gone(n);
    if (tagOf(el) !== 'select') return fail('[' + n + '] is not a drop-down list. Click it instead.');
    const want = (option === null || option === undefined ? '' : String(option)).toLowerCase();
    const options = Array.from(el.options);
    const text = (o) => clean(o.text).toLowerCase();
    const chosen = options.find((o) => o.value.toLowerCase() === want || text(o) === want) ||
      options.find((o) => text(o).includes(want));
    if (!chosen) {
      return fail('No option ' + quoted(option) + '. Options: ' + options.slice(0, 12).map((o) => clean(o.text)).join(', '));
    }
    // By index, so of several options sharing a value the one found is the one chosen.
    el.selectedIndex = chosen.index;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return ok('Chose ' + quoted(clean(chosen.text)));
  }

  function hover(n) {
    const el = get(n);
    if (!el) return gone(n);
    el.scrollIntoView({ block: 'center', behavior: 'instant' });
    const { x, y } = centre(el);
    const init = { bubbles: true, composed: true, clientX: x, clientY: y };
    for (const name of ['pointerover', 'pointerenter', 'mouseover', 'mouseenter', 'pointermove', 'mousemove']) {
      el.dispatchEvent(name.startsWith('pointer') ? new PointerEvent(name, init) : new MouseEvent(name, init));
    }
    return ok('Hovered ' + quoted(labelOf(el)));
  }

  // The page's own scrolling panel when one covers most of the screen, else the document.
  function scroller() {
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    let best = null;
    let bestArea = 0;
    for (const el of document.querySelectorAll('*')) {
      if (el.scrollHeight - el.clientHeight <= 60) continue;
      const overflow = getComputedStyle(el).overflowY;
      if (overflow !== 'auto' && overflow !== 'scroll') continue;
      const r = el.getBoundingClientRect();
      const w = Math.max(0, Math.min(r.right, vw) - Math.max(r.left, 0));
      const h = Math.max(0, Math.min(r.bottom, vh) - Math.max(r.top, 0));
      if (w * h > bestArea) {
        best = el;
        bestArea = w * h;
      }
    }
    if (best && bestArea > 0.3 * vw * vh) return { el: best, page: false };
    return { el: document.scrollingElement || document.documentElement, page: true };
  }

  function scroll(direction, amount) {
    const { el, page } = scroller();
    const by = typeof amount === 'number' && Number.isFinite(amount) ? amount : 0.8;
    const height = page ? window.innerHeight : el.clientHeight;
    const width = page ? window.innerWidth : el.clientWidth;
    const dy = by <= 3 ? by * height : by;
    const dx = by <= 3 ? by * width : by;
    const target = page ? window : el;
    const before = el.scrollTop;
    switch (direction) {
      case 'down': target.scrollBy({ top: dy, behavior: 'instant' }); break;
      case 'up': target.scrollBy({ top: -dy, behavior: 'instant' }); break;
      case 'left': target.scrollBy({ left: -dx, behavior: 'instant' }); break;
      case 'right': target.scrollBy({ left: dx, behavior: 'instant' }); break;
      case 'top': target.scrollTo({ top: 0, behavior: 'instant' }); break;
      case 'bottom': target.scrollTo({ top: el.scrollHeight, behavior: 'instant' }); break;
      default: return fail('direction must be up, down, left, right, top or bottom');
    }
    const after = el.scrollTop;
    const down = Math.round((after / Math.max(1, el.scrollHeight - el.clientHeight)) * 100);
    let answer = 'Scrolled ' + direction + (page ? '' : " (inside the page's scrolling panel)") + '; now ' + down + '% down';
    if ((direction === 'up' || direction === 'down') && after === before) answer += ' (it did not move: already at the end)';
    return ok(answer);
  }

  function pressKey(name) {
    const key = name === 'Space' ? ' ' : name === null || name === undefined ? '' : String(name);
    const active = focused();
    const target = isPageRoot(active) ? document.body || document.documentElement : active;
    const keyCode = KEY_CODES.get(key) || 0;
    const init = {
      key,
      code: key.length === 1 ? 'Key' + key.toUpperCase() : key,
      keyCode,
      which: keyCode,
      bubbles: true,
      cancelable: true,
      composed: true,
    };
    const proceed = target.dispatchEvent(new KeyboardEvent('keydown', init));
    target.dispatchEvent(new KeyboardEvent('keypress', init));
    target.dispatchEvent(new KeyboardEvent('keyup', init));
    if (proceed && key === 'Enter') {
      const tag = tagOf(target);
      if ((tag === 'input' || tag === 'select') && target.form) {
        // Only a submit event that actually fired counts; an invalid form is not sent.
        let submitted = false;
        const seen = () => { submitted = true; };
        target.form.addEventListener('submit', seen, { capture: true, once: true });
        try {
          target.form.requestSubmit();
        } catch (e) {
          // Fall through to the plain answer.
        }
        target.form.removeEventListener('submit', seen, { capture: true });
        if (submitted) return ok('Pressed Enter (form submitted)');
      } else if (tag === 'button' || tag === 'a' || target.getAttribute('role') === 'button') {
        target.click();
        return ok('Pressed Enter on the focused button');
      }
    }
    if (proceed && key === 'Tab') {
      const order = Array.from(document.querySelectorAll(TABBABLE)).filter((el) => !el.matches(':disabled') && visible(el));
      const after = order[(order.indexOf(target) + 1) % order.length];
      if (after) focusQuietly(after);
    }
    return ok('Pressed ' + key);
  }

  function readText(n, offset, limit) {
    if (n !== undefined && n !== null && n !== '' && n !== 0 && n !== '0') {
      const el = get(n);
      if (!el) return gone(n);
      // A secret field's value never leaves the page.
      const value = isSecret(el) ? '' : el.value;
      return ok(cut(clean(textOf(el) || value || el.textContent), Number(limit) > 0 ? Math.floor(Number(limit)) : 6000));
    }
    return ok(pageText(Number(limit) > 0 ? limit : 9000, offset));
  }

  function overlay(on, text) {
    if (!on) {
      const old = document.getElementById(OVERLAY_ID);
      if (old) old.remove();
      return { ok: true };
    }
    let box = document.getElementById(OVERLAY_ID);
    if (!box) {
      box = document.createElement('div');
      box.id = OVERLAY_ID;
      box.style.cssText = 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;box-shadow:inset 0 0 0 3px rgba(168,199,250,.85),inset 0 0 40px rgba(168,199,250,.35);font:500 13px system-ui,sans-serif';
      const pill = document.createElement('div');
      pill.style.cssText = 'position:absolute;left:50%;bottom:16px;transform:translateX(-50%);pointer-events:auto;display:flex;gap:10px;align-items:center;background:#1a1c22;color:#e2e2e6;border:1px solid #43474e;border-radius:999px;padding:8px 8px 8px 16px;box-shadow:0 4px 18px rgba(0,0,0,.4)';
      const span = document.createElement('span');
      span.id = OVERLAY_ID + '-text';
      const stop = document.createElement('button');
      stop.textContent = 'Stop';
      stop.style.cssText = 'all:unset;cursor:pointer;background:#a8c7fa;color:#062e6f;border-radius:999px;padding:6px 14px;font-weight:600';
      stop.addEventListener('click', () => {
        try {
          const runtime = typeof chrome !== 'undefined' && chrome.runtime; // eslint-disable-line no-undef
          if (runtime && runtime.sendMessage) runtime.sendMessage({ type: 'stop' });
        } catch (e) {
          // No extension runtime here.
        }
      });
      pill.append(span, stop);
      box.append(pill);
      document.documentElement.append(box);
    }
    box.querySelector('#' + OVERLAY_ID + '-text').textContent = text ? String(text) : 'vesk AI is working on this tab';
    return { ok: true };
  }

  window.__vesk = {
    snapshot, info, activeRef, click, type, select, hover, scroll, press: pressKey, readText, overlay, pageText,
  };
})();
