// A small stand-in for the browser's document, enough for the page's views
// to mount and run in node: elements with attributes, classes, data- and
// style properties, the form properties the page reads (hidden, disabled,
// checked, value, selected options), events that bubble up to the window,
// simple CSS selectors, and a parser for the page's own markup.
//
// Selectors: lists of compound selectors (tag, #id, .class, [attr],
// [attr=value], :checked, :scope) joined by descendant or child (>)
// combinators. Markup: well-formed tags, quoted attributes, void elements;
// no comments, entities or inline scripts (the page has none).

const VOID = new Set(['meta', 'link', 'img', 'input', 'hr', 'br', 'source']);

const kebab = (k) => k.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());

// ------------------------------------------------------------------ selectors

function parseSelectorList(text) {
  return text.split(',').map((s) => parseComplex(s.trim()));
}

// A complex selector as [{compound, combinator}] from left to right; the
// combinator joins a compound to the one before it.
function parseComplex(text) {
  const parts = [];
  let combinator = null;
  const re = /\s*(>)\s*|\s+|([^\s>]+)/gy;
  for (let m = re.exec(text); m && m[0]; m = re.exec(text)) {
    if (m[1]) combinator = '>';
    else if (m[2]) {
      parts.push({ compound: parseCompound(m[2]), combinator: parts.length ? combinator || ' ' : null });
      combinator = null;
    }
  }
  return parts;
}

function parseCompound(text) {
  const c = { tag: null, ids: [], classes: [], attrs: [], pseudo: [] };
  const re = /([a-zA-Z][\w-]*|\*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:=(?:"([^"]*)"|'([^']*)'|([^\]]*)))?\]|:([\w-]+)/gy;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    at = re.lastIndex;
    if (m[1]) c.tag = m[1] === '*' ? null : m[1].toLowerCase();
    else if (m[2]) c.ids.push(m[2]);
    else if (m[3]) c.classes.push(m[3]);
    else if (m[4]) c.attrs.push({ name: m[4], value: m[5] ?? m[6] ?? m[7] ?? null });
    else if (m[8]) c.pseudo.push(m[8]);
  }
  if (at !== text.length) throw new Error(`selector not supported here: ${text}`);
  return c;
}

function matchesCompound(el, c, scope) {
  if (!(el instanceof FakeElement)) return false;
  if (c.tag && el.localName !== c.tag) return false;
  for (const id of c.ids) if (el.id !== id) return false;
  for (const cls of c.classes) if (!el.classList.contains(cls)) return false;
  for (const a of c.attrs) {
    if (!el.hasAttribute(a.name)) return false;
    if (a.value !== null && el.getAttribute(a.name) !== a.value) return false;
  }
  for (const p of c.pseudo) {
    if (p === 'checked' && !el.checked) return false;
    if (p === 'scope' && el !== scope) return false;
    if (p !== 'checked' && p !== 'scope') throw new Error(`pseudo-class not supported here: :${p}`);
  }
  return true;
}

// Whether `el` matches parts[0..i], its compound i being `el` itself.
function matchesFrom(el, parts, i, scope) {
  if (!matchesCompound(el, parts[i].compound, scope)) return false;
  if (i === 0) return true;
  if (parts[i].combinator === '>') return matchesFrom(el.parentNode, parts, i - 1, scope);
  for (let a = el.parentNode; a instanceof FakeElement; a = a.parentNode) {
    if (matchesFrom(a, parts, i - 1, scope)) return true;
  }
  return false;
}

function matches(el, list, scope) {
  return list.some((parts) => matchesFrom(el, parts, parts.length - 1, scope));
}

// --------------------------------------------------------------------- nodes

class FakeNode {
  constructor(doc, nodeType) {
    this.ownerDocument = doc;
    this.nodeType = nodeType;
    this.parentNode = null;
    this.childNodes = [];
  }

  get firstChild() {
    return this.childNodes[0] || null;
  }

  get lastChild() {
    return this.childNodes[this.childNodes.length - 1] || null;
  }

  get children() {
    return this.childNodes.filter((n) => n instanceof FakeElement);
  }

  get isConnected() {
    let n = this;
    while (n.parentNode) n = n.parentNode;
    return n === this.ownerDocument;
  }

  get textContent() {
    return this.childNodes.map((n) => n.textContent).join('');
  }

  set textContent(v) {
    this.replaceChildren();
    if (v !== '' && v !== null && v !== undefined) this.appendChild(this.ownerDocument.createTextNode(String(v)));
  }

  contains(n) {
    for (; n; n = n.parentNode) if (n === this) return true;
    return false;
  }

  // Takes `n` out of its parent; a fragment gives its children instead.
  #adopt(n) {
    if (n.nodeType === 11) {
      const kids = n.childNodes.slice();
      for (const k of kids) k.parentNode = null;
      n.childNodes = [];
      return kids;
    }
    if (n.parentNode) n.remove();
    return [n];
  }

  insertBefore(n, ref) {
    const kids = this.#adopt(n);
    const at = ref ? this.childNodes.indexOf(ref) : this.childNodes.length;
    this.childNodes.splice(at < 0 ? this.childNodes.length : at, 0, ...kids);
    for (const k of kids) k.parentNode = this;
    return n;
  }

  appendChild(n) {
    return this.insertBefore(n, null);
  }

  append(...nodes) {
    for (const n of nodes) this.appendChild(typeof n === 'string' ? this.ownerDocument.createTextNode(n) : n);
  }

  replaceChildren(...nodes) {
    for (const k of this.childNodes) k.parentNode = null;
    this.childNodes = [];
    this.append(...nodes);
  }

  remove() {
    const p = this.parentNode;
    if (!p) return;
    p.childNodes.splice(p.childNodes.indexOf(this), 1);
    this.parentNode = null;
  }

  after(...nodes) {
    const p = this.parentNode;
    const next = p.childNodes[p.childNodes.indexOf(this) + 1] || null;
    for (const n of nodes) p.insertBefore(n, next);
  }

  #siblingElement(step) {
    const p = this.parentNode;
    if (!p) return null;
    for (let i = p.childNodes.indexOf(this) + step; i >= 0 && i < p.childNodes.length; i += step) {
      if (p.childNodes[i] instanceof FakeElement) return p.childNodes[i];
    }
    return null;
  }

  get nextElementSibling() {
    return this.#siblingElement(1);
  }

  get previousElementSibling() {
    return this.#siblingElement(-1);
  }

  // Every element below, in document order.
  *descendants() {
    for (const k of this.childNodes) {
      if (k instanceof FakeElement) {
        yield k;
        yield* k.descendants();
      }
    }
  }

  querySelectorAll(sel) {
    const list = parseSelectorList(sel);
    return [...this.descendants()].filter((e) => matches(e, list, this));
  }

  querySelector(sel) {
    return this.querySelectorAll(sel)[0] || null;
  }

  getElementsByClassName(cls) {
    return [...this.descendants()].filter((e) => e.classList.contains(cls));
  }

  // Listeners, and events that bubble from here to the window.
  addEventListener(type, fn) {
    (this.listeners ||= {})[type] ||= [];
    this.listeners[type].push(fn);
  }

  removeEventListener(type, fn) {
    const list = this.listeners && this.listeners[type];
    const at = list ? list.indexOf(fn) : -1;
    if (at >= 0) list.splice(at, 1);
  }

  dispatchEvent(e) {
    const path = [];
    for (let n = this; n; n = n.parentNode) path.push(n);
    if (this.isConnected && this.ownerDocument.defaultView) path.push(this.ownerDocument.defaultView);
    e.target = this;
    for (const n of path) {
      e.currentTarget = n;
      for (const fn of [...((n.listeners && n.listeners[e.type]) || [])]) fn.call(n, e);
      if (e.stopped || !e.bubbles) break;
    }
    return !e.defaultPrevented;
  }
}

class FakeText extends FakeNode {
  constructor(doc, text) {
    super(doc, 3);
    this.nodeValue = text;
  }

  get textContent() {
    return this.nodeValue;
  }

  set textContent(v) {
    this.nodeValue = String(v);
  }
}

class FakeFragment extends FakeNode {
  constructor(doc) {
    super(doc, 11);
  }
}

// A boolean property that reflects an attribute.
function flag(name) {
  return {
    get() {
      return this.hasAttribute(name);
    },
    set(v) {
      if (v) this.setAttribute(name, '');
      else this.removeAttribute(name);
    },
  };
}

// A text property that reflects an attribute.
function text(name) {
  return {
    get() {
      return this.getAttribute(name) ?? '';
    },
    set(v) {
      this.setAttribute(name, v);
    },
  };
}

class FakeElement extends FakeNode {
  constructor(doc, tag) {
    super(doc, 1);
    this.localName = tag.toLowerCase();
    this.tagName = tag.toUpperCase();
    this.attrs = new Map();
    this.style = makeStyle();
    this.tabIndex = 0;
    this.scrollTop = 0;
    this.offsetWidth = 0;
    this.offsetHeight = 0;
    this.clientWidth = 0;
    this.clientHeight = 0;
    const el = this;
    this.dataset = new Proxy({}, {
      get: (_, k) => el.getAttribute('data-' + kebab(String(k))) ?? undefined,
      set: (_, k, v) => {
        el.setAttribute('data-' + kebab(String(k)), v);
        return true;
      },
      ownKeys: () => [...el.attrs.keys()].filter((a) => a.startsWith('data-')).map((a) => a.slice(5)),
      getOwnPropertyDescriptor: () => ({ enumerable: true, configurable: true }),
    });
    this.classList = {
      contains: (c) => el.className.split(/\s+/).includes(c),
      add: (...cs) => {
        for (const c of cs) if (!el.classList.contains(c)) el.className = (el.className + ' ' + c).trim();
      },
      remove: (...cs) => {
        el.className = el.className.split(/\s+/).filter((x) => x && !cs.includes(x)).join(' ');
      },
      toggle: (c, force) => {
        const on = force === undefined ? !el.classList.contains(c) : !!force;
        if (on) el.classList.add(c);
        else el.classList.remove(c);
        return on;
      },
      [Symbol.iterator]: () => el.className.split(/\s+/).filter(Boolean)[Symbol.iterator](),
    };
  }

  getAttribute(name) {
    return this.attrs.has(name) ? this.attrs.get(name) : null;
  }

  hasAttribute(name) {
    return this.attrs.has(name);
  }

  setAttribute(name, value) {
    // As a browser under the page's content policy (style-src 'self'),
    // which ignores style attributes: the page must style through the
    // style object.
    if (name === 'style') throw new Error('a style attribute is refused by the page\'s content policy');
    this.attrs.set(name, String(value));
  }

  removeAttribute(name) {
    this.attrs.delete(name);
  }

  matches(sel) {
    return matches(this, parseSelectorList(sel), null);
  }

  closest(sel) {
    const list = parseSelectorList(sel);
    for (let n = this; n instanceof FakeElement; n = n.parentNode) if (matches(n, list, null)) return n;
    return null;
  }

  // Form state: a box's checked state and a field's value follow their
  // attributes until set; a list's value is its chosen option's.
  get checked() {
    return this._checked ?? this.hasAttribute('checked');
  }

  set checked(v) {
    this._checked = !!v;
  }

  get selected() {
    return this._selected ?? this.hasAttribute('selected');
  }

  set selected(v) {
    this._selected = !!v;
  }

  get options() {
    return this.querySelectorAll('option');
  }

  get selectedIndex() {
    const opts = this.options;
    const i = opts.findIndex((o) => o.selected);
    return i >= 0 ? i : opts.length ? 0 : -1;
  }

  get value() {
    if (this.localName === 'select') {
      const o = this.options[this.selectedIndex];
      return o ? o.value : '';
    }
    if (this.localName === 'option') return this.getAttribute('value') ?? this.textContent;
    return this._value ?? this.getAttribute('value') ?? '';
  }

  set value(v) {
    v = String(v);
    if (this.localName === 'select') {
      for (const o of this.options) o.selected = o.value === v;
    } else {
      this._value = v;
    }
  }

  get text() {
    return this.textContent;
  }

  // Tables.
  get rows() {
    if (this.localName === 'table') return this.querySelectorAll('tr');
    return this.children.filter((c) => c.localName === 'tr');
  }

  get cells() {
    return this.children.filter((c) => c.localName === 'td' || c.localName === 'th');
  }

  get tHead() {
    return this.children.find((c) => c.localName === 'thead') || null;
  }

  focus() {
    this.ownerDocument.activeElement = this;
  }

  click() {
    this.dispatchEvent(makeEvent('click'));
  }

  scrollIntoView() {}

  // No layout here: every box sits at the top left, as large as the
  // offset sizes a test gave the element (else empty), unless a test gives
  // it geometry of its own.
  getBoundingClientRect() {
    const width = Number(this.offsetWidth) || 0;
    const height = Number(this.offsetHeight) || 0;
    return { top: 0, left: 0, bottom: height, right: width, width, height, x: 0, y: 0 };
  }

  showModal() {
    this.open = true;
  }

  close() {
    if (!this.open) return;
    this.open = false;
    this.dispatchEvent(makeEvent('close', { bubbles: false }));
  }
}

Object.defineProperties(FakeElement.prototype, {
  id: text('id'),
  className: text('class'),
  title: text('title'),
  hidden: flag('hidden'),
  disabled: flag('disabled'),
});

function makeStyle() {
  const style = {};
  Object.defineProperty(style, 'setProperty', {
    value: (name, v) => {
      style[name.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = v;
    },
  });
  return style;
}

// An event of `type` that bubbles; `init` adds its fields (key, clientX, …).
export function makeEvent(type, init = {}) {
  return {
    type,
    bubbles: true,
    defaultPrevented: false,
    stopped: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    stopPropagation() {
      this.stopped = true;
    },
    ...init,
  };
}

class FakeDocument extends FakeNode {
  constructor() {
    super(null, 9);
    this.ownerDocument = this;
    this.activeElement = null;
    this.defaultView = null;
  }

  createElement(tag) {
    return new FakeElement(this, tag);
  }

  createTextNode(t) {
    return new FakeText(this, t);
  }

  createDocumentFragment() {
    return new FakeFragment(this);
  }

  getElementById(id) {
    for (const e of this.descendants()) if (e.id === id) return e;
    return null;
  }

  get body() {
    return this.querySelector('body');
  }

  // The text nodes below `root`, in document order (what the page asks of
  // a tree walker).
  createTreeWalker(root) {
    const texts = [];
    const visit = (n) => {
      for (const k of n.childNodes) {
        if (k.nodeType === 3) texts.push(k);
        else visit(k);
      }
    };
    visit(root);
    let i = 0;
    return { nextNode: () => texts[i++] || null };
  }
}

// ---------------------------------------------------------------------- markup

// A document from markup.
export function parseDocument(markup) {
  const doc = new FakeDocument();
  const stack = [doc];
  const re = /<!DOCTYPE[^>]*>|<\/([\w-]+)\s*>|<([\w-]+)((?:\s+[\w-]+(?:="[^"]*"|='[^']*')?)*)\s*\/?>|([^<]+)/gi;
  for (let m = re.exec(markup); m; m = re.exec(markup)) {
    const top = stack[stack.length - 1];
    if (m[1]) {
      const tag = m[1].toLowerCase();
      while (stack.length > 1 && stack.pop().localName !== tag);
    } else if (m[2]) {
      const e = doc.createElement(m[2]);
      for (const a of m[3].matchAll(/([\w-]+)(?:="([^"]*)"|='([^']*)')?/g)) e.setAttribute(a[1], a[2] ?? a[3] ?? '');
      top.appendChild(e);
      if (!VOID.has(e.localName)) stack.push(e);
    } else if (m[4]) {
      top.appendChild(doc.createTextNode(m[4]));
    }
  }
  return doc;
}

// A window for `doc`: its size, storage kept in a map, a confirm() that
// answers `confirmAnswer`, and listeners.
export function makeWindow(doc, { width = 1280, height = 820, storage = new Map(), confirmAnswer = true } = {}) {
  const win = new FakeNode(doc, 0);
  Object.assign(win, {
    innerWidth: width,
    innerHeight: height,
    document: doc,
    localStorage: {
      getItem: (k) => (storage.has(k) ? storage.get(k) : null),
      setItem: (k, v) => storage.set(k, String(v)),
    },
    confirm: () => confirmAnswer,
  });
  doc.defaultView = win;
  return win;
}

// The page's notices hide themselves after a few seconds; those timers must
// not keep the test process waiting. Call once per test file.
export function unrefTimers() {
  const realSetTimeout = globalThis.setTimeout;
  if (realSetTimeout.unrefs) return;
  const wrapped = (...args) => {
    const t = realSetTimeout(...args);
    if (t && t.unref) t.unref();
    return t;
  };
  wrapped.unrefs = true;
  globalThis.setTimeout = wrapped;
}
