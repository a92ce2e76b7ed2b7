// The playground in a real browser: what a person sees after typing,
// importing and selecting, and that the page stays usable while a large
// text compiles.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { compiledAfter, compiledCount, openPlayground, repoDir, setSource } from './harness.js';

let pg;
let page;

before(async () => {
  pg = await openPlayground();
  page = pg.page;
  await page.goto(`${pg.origin}/`);
  await compiledAfter(page, 0);
});

after(async () => {
  // Nothing but the page's own server was asked for anything, and the page
  // raised no error.
  assert.deepEqual(pg.outside, []);
  assert.deepEqual(pg.problems, []);
  await pg.close();
});

// The octets the dump shows, as one hexadecimal string (all rows in view).
function dumpedHex() {
  return page.evaluate(() => [...document.querySelectorAll('#octets .b')].map((b) => b.textContent).join(''));
}

async function loadExample(name) {
  const before = await compiledCount(page);
  await page.selectOption('#examples', '');
  await page.selectOption('#examples', name);
  await compiledAfter(page, before);
}

function pemOf(hex, label) {
  const b64 = Buffer.from(hex, 'hex').toString('base64');
  return `-----BEGIN ${label}-----\n${(b64.match(/.{1,64}/g) ?? []).join('\n')}${b64 ? '\n' : ''}-----END ${label}-----\n`;
}

describe('compiling as one types', () => {
  test('typed text shows its octets and PEM block', async () => {
    await page.fill('#pem-label', 'TEST');
    await page.fill('#source', '');
    await page.focus('#source');
    await page.keyboard.type('SEQUENCE { INTEGER { 5 } }');
    await page.waitForFunction(() => !document.body.dataset.compiling && document.querySelectorAll('#octets .b').length === 5);
    assert.equal(await dumpedHex(), '3003020105');
    assert.equal(await page.inputValue('#pem'), pemOf('3003020105', 'TEST'));
    assert.equal(await page.textContent('#errors'), '');
  });

  const cases = [
    ['indefinite lengths', '[0] indefinite { SEQUENCE indefinite { NULL {} } }', 'a0803080050000000000'],
    ['a forced long form', 'OCTET_STRING long-form:2 { `ff` }', '04820001ff'],
    ['non-ASCII text', 'UTF8String { "h\u00e9" } BMPString { u"\u20ac" }', '0c0368c3a91e0220ac'],
    ['nothing', '# only a comment', ''],
  ];
  for (const [what, text, hex] of cases) {
    test(`octets of ${what}`, async () => {
      await setSource(page, text);
      assert.equal(await dumpedHex(), hex);
    });
  }
});

describe('errors', () => {
  // Columns are characters from 1; the command's messages are unchanged.
  const cases = [
    ['an unmatched brace', 'SEQUENCE {\n  INTEGER { 5 }\n\n}\n}', "line 5: unmatched '}'", 5, 1],
    ['a bad hexadecimal digit', 'INTEGER { 5 }\nOCTET_STRING { `0g` }', "line 2: invalid hexadecimal digit U+0067 'g'", 2, 18],
    ['an unrecognized symbol, at its start', 'SEQUENCE {\n  x\n}', 'unrecognized symbol "x"', 2, 3],
    ['an invalid OID, at its start', '\n\nOBJECT_IDENTIFIER { 1.40 }', 'invalid OID', 3, 21],
    // Byte column 23: two characters before it take five bytes.
    ['a symbol after non-ASCII characters', 'UTF8String { "\u00e9\u20ac" } oops', 'unrecognized symbol "oops"', 1, 21],
    // Column 3, and the marker at cell 9: a tab runs to the eighth cell.
    ['a symbol after a tab', 'NULL {}\n\t x', 'unrecognized symbol "x"', 2, 3, 9],
  ];
  for (const [what, text, message, line, column, cell = column - 1] of cases) {
    test(what, async () => {
      await setSource(page, text);
      const shown = await page.evaluate(() => {
        const e = document.getElementById('errors');
        const at = document.querySelector('#marks .err-at');
        const lineMark = document.querySelector('#marks .err-line');
        return {
          message: e.querySelector('.message').textContent,
          line: Number(e.dataset.line),
          column: Number(e.dataset.column),
          gutter: document.querySelector('#gutter-lines .err')?.textContent,
          top: lineMark && parseFloat(lineMark.style.top),
          left: at && parseFloat(at.style.left),
        };
      });
      assert.equal(shown.message, `Syntax error: ${message}`);
      assert.equal(shown.line, line);
      assert.equal(shown.column, column);
      assert.equal(shown.gutter, String(line));
      // The marks sit on that line, at that column of the monospaced text.
      const box = await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.textContent = 'x'.repeat(10);
        probe.style.cssText = 'position:absolute;white-space:pre;font:13px var(--mono)';
        document.querySelector('.code').append(probe);
        const w = probe.getBoundingClientRect().width / 10;
        probe.remove();
        return { w };
      });
      assert.equal(shown.top, 4 + (line - 1) * 20);
      assert.ok(Math.abs(shown.left - (8 + cell * box.w - 1)) < 0.5, `marker at ${shown.left}`);
      // The octets of the last text that compiled stay, marked as such.
      assert.match(await page.textContent('#octet-count'), /from the last text that compiled$/);
      assert.ok(await page.isDisabled('#download-der'));
      // "Go there" puts the caret on the place.
      await page.click('#errors button');
      const caret = await page.evaluate(() => {
        const s = document.getElementById('source');
        const before = s.value.slice(0, s.selectionStart).split('\n');
        return [before.length, before[before.length - 1].length + 1];
      });
      assert.deepEqual(caret, [line, column]);
    });
  }
});

describe('import', () => {
  let certificatePem;
  let certificateHex;

  before(async () => {
    await loadExample('certificate.txt');
    certificatePem = await page.inputValue('#pem');
    certificateHex = Buffer.from(certificatePem.split('\n').filter((l) => l && !l.startsWith('-----')).join(''), 'base64').toString('hex');
  });

  async function importAndWait(action) {
    await page.evaluate(() => { document.getElementById('import-status').textContent = ''; });
    await action();
    await page.waitForFunction(() => /^(round trip|Cannot)/.test(document.getElementById('import-status').textContent));
  }

  test("a certificate's PEM gives text that compiles to the same PEM", async () => {
    const original = await page.inputValue('#source');
    await page.fill('#pem-label', 'OTHER');
    await importAndWait(() => page.fill('#import', `text before the block\n${certificatePem}`).then(() => page.click('#import-go')));
    assert.equal(await page.textContent('#import-status'), 'round trip: identical, 483 octets');
    assert.notEqual(await page.inputValue('#source'), original);
    assert.equal(await page.inputValue('#pem-label'), 'CERTIFICATE');
    assert.equal(await page.inputValue('#pem'), certificatePem);
  });

  const forms = [
    ['hexadecimal with spaces and colons', () => certificateHex.replace(/(..)/g, '$1:').replace(/(.{48})/g, '$1\n ')],
    ['Base64', () => Buffer.from(certificateHex, 'hex').toString('base64').replace(/(.{76})/g, '$1\n')],
  ];
  for (const [what, input] of forms) {
    test(`pasted ${what}`, async () => {
      await importAndWait(() => page.fill('#import', input()).then(() => page.click('#import-go')));
      assert.equal(await page.textContent('#import-status'), 'round trip: identical, 483 octets');
      assert.equal(await page.inputValue('#pem'), certificatePem);
    });
  }

  test('a binary file', async () => {
    const ber = Buffer.from('3080' + '0201ff' + '0000' + 'ff', 'hex'); // trailing noise too
    await importAndWait(() => page.setInputFiles('#import-file', { name: 'x.ber', mimeType: 'application/octet-stream', buffer: ber }));
    assert.equal(await page.textContent('#import-status'), `round trip: identical, ${ber.length} octets`);
    assert.equal(await dumpedHex(), ber.toString('hex'));
  });
});

describe('selection', () => {
  before(() => loadExample('certificate.txt'));

  const state = () =>
    page.evaluate(() => ({
      start: Number(document.getElementById('octets').dataset.selStart),
      end: Number(document.getElementById('octets').dataset.selEnd),
      header: [...document.querySelectorAll('#octets .b.h')].map((b) => Number(b.dataset.o)),
      content: [...document.querySelectorAll('#octets .b.c')].map((b) => Number(b.dataset.o)),
      lines: document.getElementById('marks').dataset.lines,
      tree: document.querySelector('#tree [aria-selected="true"] .tag')?.textContent,
      treeValue: document.querySelector('#tree [aria-selected="true"] .val')?.textContent,
    }));

  const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

  // In examples/certificate.txt the signature's AlgorithmIdentifier is the
  // SEQUENCE of lines 18-20: 30 0a at offset 31, its OID 06 08 ... at 33.
  test('a tree node highlights its octets and its lines', async () => {
    await page.click('#tree .t:has(.val:text-is("1.2.840.10045.4.3.2"))');
    let s = await state();
    assert.equal(s.tree, 'OBJECT_IDENTIFIER');
    assert.deepEqual([s.start, s.end], [33, 43]);
    assert.deepEqual(s.header, [33, 34]);
    assert.deepEqual(s.content, range(35, 43));
    assert.equal(s.lines, '19-19');
    // Left goes to the parent, and with it the highlight.
    await page.keyboard.press('ArrowLeft');
    s = await state();
    assert.equal(s.tree, 'SEQUENCE');
    assert.deepEqual([s.start, s.end, s.lines], [31, 43, '18-20']);
    assert.deepEqual(s.header, [31, 32]);
  });

  test('an octet selects the innermost element holding it', async () => {
    await page.click('#octets .b[data-o="36"]');
    const s = await state();
    assert.deepEqual([s.tree, s.treeValue, s.start, s.end, s.lines], ['OBJECT_IDENTIFIER', '1.2.840.10045.4.3.2', 33, 43, '19-19']);
  });

  test('the caret selects the element of its line', async () => {
    // Line 15: "      INTEGER { 2 }": 02 01 02 at offset 10.
    await page.evaluate(() => {
      const s = document.getElementById('source');
      const at = s.value.split('\n').slice(0, 14).join('\n').length + 8;
      s.focus();
      s.setSelectionRange(at, at);
    });
    await page.waitForFunction(() => document.getElementById('octets').dataset.selStart === '10');
    const s = await state();
    assert.deepEqual([s.tree, s.treeValue, s.start, s.end, s.lines], ['INTEGER', '2', 10, 13, '15-15']);
  });

  test('the tree is navigable with the keyboard', async () => {
    await page.focus('#tree');
    await page.keyboard.press('Home');
    assert.deepEqual((await state()).start, 0);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const s = await state();
    assert.deepEqual([s.tree, s.start], ['[0]', 8]);
    assert.equal(await page.evaluate(() => document.getElementById('tree').getAttribute('aria-activedescendant')), await page.evaluate(() => document.querySelector('#tree [aria-selected="true"]').id));
  });
});

describe('the page', () => {
  test('a 1 MB text compiles in the worker while the page keeps answering', async () => {
    const line = '  OCTET_STRING { "0123456789abcdefghijklmnopqrstuvwxyz" } INTEGER { 1234567 }\n';
    const count = Math.ceil(1_000_000 / line.length);
    const text = `SEQUENCE {\n${line.repeat(count)}}\n`;
    assert.ok(text.length >= 1_000_000);
    const inner = count * (2 + 36 + 2 + 3);
    const expected = 1 + 4 + inner; // 30 83 xx xx xx
    const before = await compiledCount(page);
    // A timer on the main thread counts its turns while the worker compiles.
    await page.evaluate((t) => {
      window.turnsWhileCompiling = 0;
      window.ticker = setInterval(() => {
        if (document.body.dataset.compiling) window.turnsWhileCompiling++;
      }, 4);
      const s = document.getElementById('source');
      s.value = t;
      s.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    // The page answers at once, with the compile still under way.
    assert.equal(await page.evaluate(() => document.body.dataset.compiling), 'true');
    await compiledAfter(page, before);
    const turns = await page.evaluate(() => {
      clearInterval(window.ticker);
      return window.turnsWhileCompiling;
    });
    assert.ok(turns > 0, 'the main thread ran timers during the compile');
    assert.equal(await page.textContent('#octet-count'), `${expected} octets`);
    assert.equal((await dumpedHex()).slice(0, 10), `3083${inner.toString(16).padStart(6, '0')}`);
  });

  test('the examples load and compile', async () => {
    const expected = {
      'quickstart.txt': null,
      'certificate.txt': 483,
      'malformed/wrong-length.txt': null,
      'signed-data-ber.txt': null,
    };
    for (const name of Object.keys(expected)) {
      await loadExample(name);
      assert.equal(await page.textContent('#errors'), '', name);
      const text = readFileSync(join(repoDir, 'examples', name), 'utf8');
      assert.equal(await page.inputValue('#source'), text, name);
      if (expected[name]) assert.equal(await page.textContent('#octet-count'), `${expected[name]} octets`);
    }
    // The BER example keeps its indefinite lengths.
    assert.equal((await dumpedHex()).slice(0, 4), '3080');
  });

  test('the address holds the text: a link gives the page back', async () => {
    const text = 'SEQUENCE {\n  UTF8String { "caf\u00e9 \u2615" }  # a link\n}\n';
    const previous = await page.evaluate(() => location.hash);
    await setSource(page, text);
    await page.waitForFunction((h) => /^#[zt]=/.test(location.hash) && location.hash !== h, previous);
    const url = page.url();
    const other = await pg.page.context().newPage();
    await other.goto(url);
    await compiledAfter(other, 0);
    assert.equal(await other.inputValue('#source'), text);
    await other.close();
  });

  test('at phone width nothing spills sideways, and Tab reaches every pane', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await loadExample('certificate.txt');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
      await page.focus('#examples');
      const order = [];
      const rings = {};
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press('Tab');
        const [id, outline] = await page.evaluate(() => [document.activeElement.id, getComputedStyle(document.activeElement).outlineStyle]);
        order.push(id);
        rings[id] = outline;
      }
      const wanted = ['import', 'source', 'octets', 'tree', 'pem-label', 'pem'];
      const at = wanted.map((id) => order.indexOf(id));
      assert.ok(at.every((i) => i >= 0), `focus order: ${order.join(' ')}`);
      assert.deepEqual([...at].sort((a, b) => a - b), at);
      // Focus is visible wherever it goes.
      for (const id of wanted) assert.notEqual(rings[id], 'none', id);
    } finally {
      await page.setViewportSize({ width: 1400, height: 1000 });
    }
  });

  test('a certificate compiles in the page in a few milliseconds (measured)', async (t) => {
    await loadExample('certificate.txt');
    const text = await page.inputValue('#source');
    // Measured in the page: each change, then the page's own mark that the
    // result is drawn. A new label compiles the same text again without
    // changing the editor; a new text also has the browser lay it out.
    const runs = await page.evaluate(async (original) => {
      const s = document.getElementById('source');
      const label = document.getElementById('pem-label');
      const drawn = (n) =>
        new Promise((ok) => {
          const o = new MutationObserver(() => {
            if (Number(document.body.dataset.compiled) > n && !document.body.dataset.compiling) {
              o.disconnect();
              ok();
            }
          });
          o.observe(document.body, { attributes: true });
        });
      const out = { label: [], text: [], module: [], worker: [] };
      for (let i = 0; i < 41; i++) {
        const t0 = performance.now();
        await window.tagsmithPlayground.compile(original, 'CERTIFICATE');
        out.worker.push(performance.now() - t0);
      }
      for (let i = 0; i < 41; i++) {
        for (const kind of ['label', 'text']) {
          const n = Number(document.body.dataset.compiled);
          const t0 = performance.now();
          if (kind === 'label') {
            label.value = i % 2 ? 'CERTIFICATE' : 'TRUSTED CERTIFICATE';
            label.dispatchEvent(new Event('input'));
          } else {
            s.value = i % 2 ? original : `${original} `;
            s.dispatchEvent(new Event('input'));
          }
          await drawn(n);
          out[kind].push(performance.now() - t0);
          out.module.push(window.tagsmithPlayground.wasmTimings.at(-1));
        }
      }
      return out;
    }, text);
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1].toFixed(2);
    t.diagnostic(`certificate (${text.length} characters): worker round trip, median ${median(runs.worker)} ms; new label to drawn, median ${median(runs.label)} ms; ` +
      `new text to drawn, median ${median(runs.text)} ms; in the module (compile, source map, elements, PEM), median ${median(runs.module)} ms`);
  });

  // The picture in the README: TAGSMITH_SCREENSHOT=path writes it.
  test('a screenshot of the certificate example', { skip: !process.env.TAGSMITH_SCREENSHOT }, async () => {
    const fresh = await page.context().newPage();
    await fresh.goto(`${pg.origin}/`);
    await compiledAfter(fresh, 0);
    const before = await compiledCount(fresh);
    await fresh.selectOption('#examples', 'certificate.txt');
    await compiledAfter(fresh, before);
    await fresh.click('#tree .t:has(.val:text-is("1.2.840.10045.4.3.2"))');
    await fresh.screenshot({ path: process.env.TAGSMITH_SCREENSHOT });
    await fresh.close();
  });
});
