// The page's colours in both schemes, read from the style sheet as the
// engine would resolve them: the share bars' fill stands out from their track
// and from the selected row, and the labels and red buttons stay readable.
// Contrast is the ratio of relative luminances (WCAG 2).
'use strict';

import test from 'node:test';
import assert from 'node:assert';
import fs from 'node:fs';

const css = fs.readFileSync(new URL('../../frontend/style.css', import.meta.url), 'utf8')
  .replace(/\/\*[\s\S]*?\*\//g, '');

// The custom properties of the first `:root` block after `from`.
function props(from) {
  const at = css.indexOf(':root', from);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at));
  const out = {};
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}
const light = props(0);
const dark = { ...light, ...props(css.indexOf('@media (prefers-color-scheme: dark)')) };

// The value of `property` in the rule whose selector is exactly `selector`,
// with a var() resolved in `scheme`.
function resolve(selector, property, scheme) {
  const rule = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].find((m) => m[1].trim() === selector);
  assert.ok(rule, `no rule ${selector}`);
  const decl = [...rule[2].matchAll(/([\w-]+)\s*:\s*([^;]+);?/g)].find((d) => d[1] === property);
  assert.ok(decl, `${selector} sets no ${property}`);
  const v = decl[2].trim();
  const ref = /^var\((--[\w-]+)\)$/.exec(v);
  return ref ? scheme[ref[1]] : v;
}

function luminance(hex) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex);
  assert.ok(m, `not a colour: ${hex}`);
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const lin = (i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(0) + 0.7152 * lin(2) + 0.0722 * lin(4);
}

function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('contrast follows the definition', () => {
  assert.strictEqual(contrast('#000', '#fff'), 21);
  assert.strictEqual(contrast('#777777', '#777777'), 1);
  assert.ok(Math.abs(contrast('#ffffff', '#f87171') - 2.77) < 0.01);
});

test('share bars, selection and red buttons in both schemes', () => {
  for (const [name, s] of [['light', light], ['dark', dark]]) {
    const fill = resolve('.pbar > i', 'background', s);
    const track = resolve('.pbar', 'background', s);
    const pairs = [
      // what, colour, on colour, at least
      ['bar fill on its track', fill, track, 3],
      ['bar label on the fill', s['--text'], fill, 4.5],
      ['bar label on the track', s['--text'], track, 4.5],
      ['bar fill on the selected row', fill, resolve('.grid tbody tr.sel', 'background', s), 2],
      ['red button text', resolve('button.danger', 'color', s), resolve('button.danger', 'background', s), 4.5],
    ];
    for (const [what, a, b, least] of pairs) {
      const got = contrast(a, b);
      assert.ok(got >= least, `${name}: ${what} (${a} on ${b}) is ${got.toFixed(2)} : 1, under ${least} : 1`);
    }
  }
});
