// The page's own folder chooser, for a page in a browser, where there is no
// folder dialog that names a path on the machine being scanned (it may be
// another one, reached through a tunnel). It walks the service's folders
// through `Subfolders`: a path line whose parts lead back up, Up, and the
// shown folder's subfolders as buttons; "Choose this folder" takes the
// folder shown.
//
// Keys: Up and Down (Home, End, or a letter) move between the folders,
// Enter opens one, Backspace or Alt+Up goes up, Escape cancels. Only the
// answer to the last request is shown, so clicking on while one is on its
// way cannot show a folder that was left.
import { el, finder } from './dom.js';
import { fmtCount } from './format.js';

// The place above every drive on Windows, where Subfolders('') lists them.
export const DRIVES_LABEL = 'This PC';

// The root of `path` as the service writes it: "/" on Linux; on Windows
// "C:\", "\\server\share\", or either after "\\?\" ("\\?\UNC\server\share\").
export function rootOf(path, windows) {
  if (!windows) return path.startsWith('/') ? '/' : '';
  const m = /^(\\\\\?\\UNC\\[^\\]+\\[^\\]+\\?|\\\\\?\\[A-Za-z]:\\?|\\\\[^\\?][^\\]*\\[^\\]+\\?|[A-Za-z]:\\?|\\)/.exec(path);
  return m ? m[1] : '';
}

// The path line of the folder `path`: its root and then each folder on the
// way, each with the path it leads to; on Windows the drives first.
export function crumbs(path, windows) {
  const sep = windows ? '\\' : '/';
  const out = windows ? [{ label: DRIVES_LABEL, path: '' }] : [];
  if (!path) return out;
  const root = rootOf(path, windows);
  if (root) out.push({ label: root, path: root });
  let at = root;
  for (const name of path.slice(root.length).split(sep)) {
    if (!name) continue;
    at = at && !at.endsWith(sep) ? at + sep + name : at + name;
    out.push({ label: name, path: at });
  }
  return out;
}

// The path of the folder `name` listed in `path` ('' is the drive list,
// whose names are whole roots).
export function childPath(path, name, windows) {
  if (!path) return name;
  const sep = windows ? '\\' : '/';
  return path.endsWith(sep) ? path + name : path + sep + name;
}

// Whether the folder shown has a place above it: Linux's "/" has none; on
// Windows a drive's root leads back to the drives.
export function canGoUp(list, windows) {
  return !!list && list.Path !== '' && (list.Parent !== '' || windows);
}

// `dialog` is the chooser's dialog element. Returns open(start): shows the
// chooser at the folder `start` (or the starting place when `start` is
// empty or cannot be listed) and settles with the chosen folder's path, or
// '' when the chooser was cancelled.
export function mountFolderChooser(dialog, { svc, store }) {
  const $ = finder(dialog);
  const list = $('fcList');
  let shown = null; // the last Subfolders answer shown
  let asked = 0; // the number of the last request: older answers are dropped
  let settle = null; // ends the open() in progress
  const windows = () => store.get('platform') === 'windows';

  const rows = () => [...list.querySelectorAll('button[data-folder]')];

  function showError(msg) {
    $('fcError').textContent = msg || '';
    $('fcError').hidden = !msg;
  }

  function draw(answer, focusName) {
    shown = answer;
    const names = answer.Folders || [];
    const line = crumbs(answer.Path, windows());
    $('fcCrumbs').replaceChildren(...line.map((c, i) => [
      i > 0 ? el('span', { class: 'fc-sep', 'aria-hidden': 'true' }, '›') : null,
      el('button', { class: i === line.length - 1 ? 'crumb here' : 'crumb', title: c.path || DRIVES_LABEL,
        onclick: () => go(c.path) }, c.label),
    ]).flat().filter(Boolean));
    const frag = document.createDocumentFragment();
    for (const name of names) {
      frag.appendChild(el('button', { class: 'fc-row', dataset: { folder: name }, title: childPath(answer.Path, name, windows()) },
        el('span', { class: 'fc-icon', 'aria-hidden': 'true' }, answer.Path ? '📁' : '💽'), el('span', { class: 'fc-name' }, name)));
    }
    if (!names.length) frag.appendChild(el('p', { class: 'fc-empty muted' }, answer.Path ? 'No folders in this folder' : 'No drives found'));
    list.replaceChildren(frag);
    list.scrollTop = 0;
    $('fcMore').hidden = !answer.More;
    $('fcMore').textContent = answer.More
      ? `Only the first ${fmtCount(names.length)} folders are shown: type the path of another in the path box.`
      : '';
    $('fcUp').disabled = !canGoUp(answer, windows());
    $('fcChoose').disabled = !answer.Path;
    const target = rows().find((b) => b.dataset.folder === focusName) || rows()[0];
    if (target) target.focus();
    else $('fcChoose').focus();
  }

  // Shows the folder at `path`; on failure the error, and the folder shown
  // stays. `focusName` is the row to focus (the folder just left).
  async function go(path, focusName) {
    const n = ++asked;
    list.setAttribute('aria-busy', 'true');
    try {
      const answer = await svc.call('Subfolders', path);
      if (n !== asked || !settle) return false;
      showError('');
      draw(answer || { Path: path, Parent: '', Folders: [], More: false }, focusName);
      return true;
    } catch (e) {
      if (n === asked && settle) showError(e && e.message ? e.message : String(e));
      return false;
    } finally {
      if (n === asked) list.removeAttribute('aria-busy');
    }
  }

  function up() {
    if (!canGoUp(shown, windows())) return;
    const from = shown.Path;
    const name = shown.Parent === '' ? from : from.slice(from.lastIndexOf(windows() ? '\\' : '/') + 1);
    go(shown.Parent, name);
  }

  function finish(path) {
    if (!settle) return;
    const done = settle;
    settle = null;
    asked++; // an answer still on its way is not shown any more
    if (dialog.open) dialog.close();
    done(path);
  }

  function moveFocus(e) {
    const all = rows();
    if (!all.length) return false;
    const at = all.indexOf(document.activeElement);
    let to = -1;
    if (e.key === 'ArrowDown') to = at < 0 ? 0 : Math.min(at + 1, all.length - 1);
    else if (e.key === 'ArrowUp') to = at < 0 ? 0 : Math.max(at - 1, 0);
    else if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = all.length - 1;
    else if (e.key.length === 1 && /\S/.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
      // A letter: the next folder that starts with it, after the one in focus.
      const k = e.key.toLowerCase();
      for (let i = 1; i <= all.length && to < 0; i++) {
        const b = all[(at + i) % all.length];
        if (b.dataset.folder.toLowerCase().startsWith(k)) to = all.indexOf(b);
      }
      if (to < 0) return false;
    } else return false;
    all[to].focus();
    if (all[to].scrollIntoView) all[to].scrollIntoView({ block: 'nearest' });
    return true;
  }

  dialog.addEventListener('keydown', (e) => {
    let handled = true;
    const row = e.target && e.target.closest ? e.target.closest('button[data-folder]') : null;
    if (e.key === 'Escape') finish('');
    else if (e.key === 'Backspace' || (e.key === 'ArrowUp' && e.altKey)) up();
    else if (e.key === 'Enter' && row) go(childPath(shown.Path, row.dataset.folder, windows()));
    else handled = moveFocus(e);
    if (handled) e.preventDefault();
  });
  dialog.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('button') : null;
    if (!b || !dialog.contains(b)) return;
    if (b.dataset.folder !== undefined && shown) go(childPath(shown.Path, b.dataset.folder, windows()));
    else if (b.dataset.act === 'up') up();
    else if (b.dataset.act === 'cancel') finish('');
    else if (b.dataset.act === 'choose' && shown && shown.Path) finish(shown.Path);
  });
  // The browser's own Escape handling, should it come first.
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    finish('');
  });
  dialog.addEventListener('close', () => finish(''));

  return async function open(start) {
    if (settle) return '';
    const result = new Promise((resolve) => { settle = resolve; });
    shown = null;
    showError('');
    list.replaceChildren();
    $('fcMore').hidden = true;
    $('fcCrumbs').replaceChildren();
    $('fcUp').disabled = true;
    $('fcChoose').disabled = true;
    dialog.showModal();
    const from = String(start || '').trim();
    if (!from || !(await go(from))) {
      // Where the path box's folder cannot be shown, its error stays on show.
      const why = $('fcError').hidden ? '' : $('fcError').textContent;
      if (settle && (await go('')) && why) showError(why);
    }
    return result;
  };
}
