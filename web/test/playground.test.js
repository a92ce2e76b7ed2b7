// The playground in a real browser: what a person sees after typing,
// importing and selecting, and that the page stays usable with a large text.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { cpus, loadavg } from 'node:os';
import {
  compiledAfter, compiledCount, openPlayground, pasteSource, repoDir, setSource, siteDir, sourceText, structured,
} from './harness.js';

let pg;
let page;

before(async () => {
  pg = await openPlayground();
  page = pg.page;
  await page.goto(`${pg.origin}/`);
  await compiledAfter(page, 0);
});

after(async () => {
  // Nothing but the page's own server was asked for anything (the icon
  // included), and the page raised no error.
  assert.deepEqual(pg.outside, []);
  assert.deepEqual(pg.problems, []);
  await pg.close();
});

// The octets the dump shows, as one hexadecimal string (all rows in view).
function dumpedHex(p = page) {
  return p.evaluate(() => [...document.querySelectorAll('#octets .b')].map((b) => b.textContent).join(''));
}

async function loadExample(name, p = page) {
  const before = await compiledCount(p);
  await p.selectOption('#examples', name);
  await p.click('#examples-open');
  await compiledAfter(p, before);
  await structured(p);
}

function pemOf(hex, label) {
  const b64 = Buffer.from(hex, 'hex').toString('base64');
  return `-----BEGIN ${label}-----\n${(b64.match(/.{1,64}/g) ?? []).join('\n')}${b64 ? '\n' : ''}-----END ${label}-----\n`;
}

const undo = () => page.keyboard.press('Control+z');

describe('the editor', () => {
  test('typed text shows its octets and PEM block', async () => {
    await page.fill('#pem-label', 'TEST');
    await setSource(page, '');
    await page.click('#source .cm-content');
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
    ['a carriage return, which is white space and no line break', 'NULL {}\rNULL {}', '05000500'],
    ['nothing', '# only a comment', ''],
  ];
  for (const [what, text, hex] of cases) {
    test(`pasted text: octets of ${what}`, async () => {
      await setSource(page, text);
      assert.equal(await sourceText(page), text);
      assert.equal(await dumpedHex(), hex);
    });
  }

  test('the notation is coloured, braces match, groups fold, search finds', async () => {
    await setSource(page, 'SEQUENCE {\n  INTEGER { 5 }  # five\n  UTF8String { "x" }\n}\n');
    await structured(page);
    const colours = await page.evaluate(() => {
      const colourOf = (text) => {
        const span = [...document.querySelectorAll('#source .cm-line span')].find((s) => s.textContent === text);
        return span && getComputedStyle(span).color;
      };
      return { type: colourOf('SEQUENCE'), comment: colourOf('# five'), string: colourOf('"x"'), number: colourOf('5') };
    });
    assert.equal(new Set(Object.values(colours)).size, 4, JSON.stringify(colours));
    // The caret after the first { marks it and its partner.
    await page.evaluate(() => window.tagsmithPlayground.view.dispatch({ selection: { anchor: 10 } }));
    await page.waitForFunction(() => document.querySelectorAll('#source .cm-matchingBracket').length === 2);
    // The group of lines 1-4 folds from the gutter, and unfolds.
    await page.click('#source .cm-foldGutter span[title="Fold line"]');
    await page.waitForFunction(() => document.querySelector('#source .cm-foldPlaceholder'));
    assert.equal(await page.locator('#source .cm-line').count(), 2);
    await page.click('#source .cm-foldPlaceholder');
    assert.equal(await page.locator('#source .cm-line').count(), 5);
    // Ctrl+F opens the search panel.
    await page.click('#source .cm-content');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('#source .cm-search input[name="search"]');
    await page.keyboard.press('Escape');
  });
});

describe('errors', () => {
  // The diagnostic covers the offending character; lines and columns count
  // from 1, columns in characters; the command's messages are unchanged.
  const cases = [
    ['an unmatched brace', 'SEQUENCE {\n  INTEGER { 5 }\n\n}\n}', "line 5: unmatched '}'", 5, 1, '}'],
    ['a bad hexadecimal digit', 'INTEGER { 5 }\nOCTET_STRING { `0g` }', "line 2: invalid hexadecimal digit U+0067 'g'", 2, 18, 'g'],
    ['an unrecognized symbol', 'SEQUENCE {\n  x\n}', 'unrecognized symbol "x"', 2, 3, 'x'],
    ['an invalid OID, at its start', '\n\nOBJECT_IDENTIFIER { 1.40 }', 'invalid OID', 3, 21, '1'],
    ['a symbol after non-ASCII characters', 'UTF8String { "\u00e9\u20ac" } oops', 'unrecognized symbol "oops"', 1, 21, 'o'],
    ['a symbol after a tab', 'NULL {}\n\t x', 'unrecognized symbol "x"', 2, 3, 'x'],
  ];
  for (const [what, text, message, line, column, character] of cases) {
    test(what, async () => {
      await setSource(page, text);
      const shown = await page.evaluate(() => {
        const e = document.getElementById('errors');
        return {
          message: e.querySelector('.message').textContent,
          line: Number(e.dataset.line),
          column: Number(e.dataset.column),
          marked: document.querySelector('#source .cm-lintRange-error')?.textContent,
          gutter: !!document.querySelector('#source .cm-lint-marker-error'),
        };
      });
      assert.deepEqual(shown, { message: `Syntax error: ${message}`, line, column, marked: character, gutter: true });
      // The octets of the last text that compiled stay, marked as such.
      assert.match(await page.textContent('#octet-count'), /from the last text that compiled$/);
      assert.ok(await page.isDisabled('#download-der'));
      // "Go there" puts the caret on the character.
      await page.click('#errors button');
      const caret = await page.evaluate(() => {
        const { view } = window.tagsmithPlayground;
        const head = view.state.selection.main.head;
        const l = view.state.doc.lineAt(head);
        return [l.number, head - l.from + 1];
      });
      assert.deepEqual(caret, [line, column]);
    });
  }

  test('"Go there" scrolls sideways to an error far to the right, and back', async () => {
    await setSource(page, `NULL {}\n${'INTEGER { 1 } '.repeat(60)}oops\n${'NULL {} '.repeat(40)}`);
    const scroller = () => page.evaluate(() => document.querySelector('#source .cm-scroller').scrollLeft);
    await page.click('#errors button');
    await page.waitForFunction(() => document.querySelector('#source .cm-scroller').scrollLeft > 300);
    const inView = await page.evaluate(() => {
      const { view } = window.tagsmithPlayground;
      const at = view.coordsAtPos(view.state.selection.main.head);
      const box = view.scrollDOM.getBoundingClientRect();
      return at && at.left >= box.left && at.right <= box.right;
    });
    assert.ok(inView);
    await setSource(page, 'oops');
    await page.click('#errors button');
    await page.waitForFunction(() => document.querySelector('#source .cm-scroller').scrollLeft === 0);
    assert.equal(await scroller(), 0);
  });

  test('errors are announced once typing pauses, not on every key', async () => {
    await setSource(page, 'NULL {}');
    await page.waitForFunction(() => document.getElementById('announce').textContent === 'No errors.');
    await page.click('#source .cm-content');
    await page.keyboard.press('Control+End');
    const heard = await page.evaluate(() => {
      window.heard = [];
      new MutationObserver(() => window.heard.push(document.getElementById('announce').textContent))
        .observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
    });
    assert.equal(heard, undefined);
    await page.keyboard.type(' xyz', { delay: 80 });
    await page.waitForFunction(() => window.heard.length > 0, null, { timeout: 5000 });
    assert.deepEqual(await page.evaluate(() => window.heard), ['Syntax error: unrecognized symbol "xyz"']);
  });
});

describe('import', () => {
  let certificatePem;
  let certificateHex;

  before(async () => {
    await loadExample('certificate.txt');
    certificatePem = await page.inputValue('#pem');
    certificateHex = Buffer.from(certificatePem.split('\n').filter((l) => l && !l.startsWith('-----')).join(''), 'base64').toString('hex');
  });

  // Runs `action` and waits for the import's last word.
  async function importAndWait(action) {
    await page.evaluate(() => { document.getElementById('import-status').textContent = ''; });
    await action();
    await page.waitForFunction(() => /(round trip: (identical|differs|the text)|Cannot|Nothing)/.test(document.getElementById('import-status').textContent));
    return page.textContent('#import-status');
  }
  const paste = (input) => importAndWait(() => page.fill('#import', input).then(() => page.click('#import-go')));

  test("a certificate's PEM gives text that compiles to the same PEM, and Ctrl+Z brings the text back", async () => {
    const original = await sourceText(page);
    await page.fill('#pem-label', 'OTHER');
    assert.match(await paste(`text before the block\n${certificatePem}`), /round trip: identical, 483 octets$/);
    assert.notEqual(await sourceText(page), original);
    assert.equal(await page.inputValue('#pem-label'), 'CERTIFICATE');
    assert.equal(await page.inputValue('#pem'), certificatePem);
    await page.click('#source .cm-content');
    await undo();
    assert.equal(await sourceText(page), original);
    // The label comes back with the text, and goes again with a redo.
    assert.equal(await page.inputValue('#pem-label'), 'OTHER');
    await page.keyboard.press('Control+y');
    assert.equal(await page.inputValue('#pem-label'), 'CERTIFICATE');
  });

  test('an empty import changes nothing', async () => {
    await setSource(page, 'INTEGER { 7 }');
    for (const input of ['', '  \n ']) {
      assert.match(await paste(input), /^Nothing to import/);
      assert.equal(await sourceText(page), 'INTEGER { 7 }');
    }
    const empty = await importAndWait(() => page.setInputFiles('#import-file', { name: 'empty.der', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0) }));
    assert.match(empty, /^Nothing to import/);
    assert.equal(await sourceText(page), 'INTEGER { 7 }');
  });

  const forms = [
    ['hexadecimal with spaces and colons', () => certificateHex.replace(/(..)/g, '$1:').replace(/(.{48})/g, '$1\n ')],
    ['Base64', () => Buffer.from(certificateHex, 'hex').toString('base64').replace(/(.{76})/g, '$1\n')],
  ];
  for (const [what, input] of forms) {
    test(`pasted ${what}`, async () => {
      assert.match(await paste(input()), /round trip: identical, 483 octets$/);
      assert.equal(await page.inputValue('#pem'), certificatePem);
    });
  }

  // Dumps and lists, read by the library as the command reads them.
  const dumps = [
    ['an xxd dump', (der) => execFileSync('xxd', [], { input: der }).toString()],
    ['an od -A x -t x1 dump', (der) => execFileSync('od', ['-A', 'x', '-t', 'x1'], { input: der }).toString()],
    ['a 0x list', (der) => [...der].map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(', ')],
    ['a C array', (der) => `static const unsigned char cert[] = {\n  ${[...der].map((b) => `0x${b.toString(16)}`).join(', ')}\n};\n`],
    ['base64url', (der) => der.toString('base64url')],
  ];
  for (const [what, make] of dumps) {
    test(`pasted ${what}`, async () => {
      const note = await paste(make(Buffer.from(certificateHex, 'hex')));
      assert.match(note, /round trip: identical, 483 octets$/);
      assert.equal(await page.inputValue('#pem'), certificatePem);
    });
  }

  test('pasted text that is no form the library reads is refused, and says what a form was read as', async () => {
    const before = await sourceText(page);
    assert.match(await paste('hello, world'), /^Cannot read the input: line 1: neither PEM, nor hexadecimal, nor Base64/);
    assert.equal(await sourceText(page), before);
    assert.match(await paste('30 03 02 01 05'), /^Read the pasted input as hexadecimal\. round trip: identical, 5 octets$/);
    // The forms to choose from are the library's, by its names.
    const options = await page.evaluate(() => [...document.querySelectorAll('#import-form option')].map((o) => `${o.value}=${o.text}`));
    assert.deepEqual(options, ['=detect', 'der=octets', 'pem=PEM', 'hex=hexadecimal', 'base64=Base64']);
    await page.selectOption('#import-form', 'base64');
    assert.match(await paste('3003020105'), /^Read the pasted input as Base64\. round trip: identical, 7 octets$/);
    await page.selectOption('#import-form', '');
  });

  test('a binary file, imported again from the box: its octets, not its name', async () => {
    const ber = Buffer.from('3080' + '0201ff' + '0000' + 'ff', 'hex'); // trailing noise too
    const first = await importAndWait(() => page.setInputFiles('#import-file', { name: 'x.ber', mimeType: 'application/octet-stream', buffer: ber }));
    assert.match(first, new RegExp(`round trip: identical, ${ber.length} octets$`));
    assert.equal(await dumpedHex(), ber.toString('hex'));
    assert.equal(await page.inputValue('#import'), '(x.ber, 8 octets)');
    await setSource(page, 'NULL {}');
    assert.match(await importAndWait(() => page.click('#import-go')), /round trip: identical, 8 octets$/);
    assert.equal(await dumpedHex(), ber.toString('hex'));
  });

  test('a bundle of two PEM blocks gives two PEM blocks back', async () => {
    const second = pemOf('300602010102010a', 'OTHER THING');
    await paste(`${certificatePem}\n${second}`);
    assert.equal(await page.inputValue('#pem'), certificatePem + second);
    assert.equal(await page.textContent('#pem-count'), '2 blocks');
  });

  test('undo and redo of an import bring back its label, what is shown, the link and the download name', async () => {
    await loadExample('certificate.txt');
    await page.waitForFunction(() => location.hash.endsWith('&label=CERTIFICATE'));
    const key = pemOf('3003020105', 'PUBLIC KEY');
    assert.match(await paste(key), /round trip: identical, 5 octets$/);
    const shows = async () => ({
      label: await page.inputValue('#pem-label'),
      pem: (await page.inputValue('#pem')).split('\n')[0],
      shown: await page.textContent('#shown'),
      link: await page.evaluate(() => location.hash.replace(/^.*&label=/, '')),
      download: await Promise.all([page.waitForEvent('download'), page.click('#download-der')]).then(([d]) => d.suggestedFilename()),
      note: await page.textContent('#import-status'),
    });
    const settled = (label) => page.waitForFunction((l) => location.hash.endsWith(`&label=${l}`) && !document.body.dataset.compiling, label);
    await settled('PUBLIC%20KEY');
    const imported = {
      label: 'PUBLIC KEY', pem: '-----BEGIN PUBLIC KEY-----', shown: 'Showing: imported from the pasted input',
      link: 'PUBLIC%20KEY', download: 'public-key.der', note: 'Read the pasted input as PEM. round trip: identical, 5 octets',
    };
    assert.deepEqual(await shows(), imported);
    await page.click('#source .cm-content');
    await undo();
    await settled('CERTIFICATE');
    assert.deepEqual(await shows(), {
      label: 'CERTIFICATE', pem: '-----BEGIN CERTIFICATE-----', shown: 'Showing: X.509 certificate',
      link: 'CERTIFICATE', download: 'certificate.der', note: '',
    });
    await page.click('#source .cm-content');
    await page.keyboard.press('Control+y');
    await settled('PUBLIC%20KEY');
    assert.deepEqual(await shows(), imported);
  });

  // Inputs pasted into the editor rather than the import box.
  const offered = (p = page) => p.waitForSelector('#offer:not([hidden])').then(() => p.textContent('#offer .what'));

  test('a PEM pasted into the editor is offered for import, and Ctrl+Enter imports it in place of the paste', async () => {
    await setSource(page, 'NULL {}');
    await pasteSource(page, certificatePem);
    assert.equal(await offered(), 'This looks like PEM (CERTIFICATE), 483 octets, not like text to compile.');
    const note = await importAndWait(() => page.keyboard.press('Control+Enter'));
    assert.equal(note, 'Read the text pasted into the editor as PEM. round trip: identical, 483 octets');
    assert.ok(await page.isHidden('#offer'));
    assert.match(await sourceText(page), /^# PEM block 1 "CERTIFICATE" \(483 octets\)\n/);
    // One step to undo: the text before the paste.
    await undo();
    assert.equal(await sourceText(page), 'NULL {}');
  });

  test('a hex dump or Base64 pasted into the editor is offered too; Esc keeps it as text, notation is never offered', async () => {
    const der = Buffer.from(certificateHex, 'hex');
    for (const [input, what] of [
      [execFileSync('xxd', [], { input: der }).toString(), 'hexadecimal'],
      [der.toString('base64'), 'Base64'],
    ]) {
      await setSource(page, 'NULL {}');
      await pasteSource(page, input);
      assert.equal(await offered(), `This looks like ${what}, 483 octets, not like text to compile.`);
      await page.keyboard.press('Escape');
      assert.ok(await page.isHidden('#offer'));
      assert.equal(await sourceText(page), input);
    }
    // Text that compiles, and a word that happens to be Base64, are text.
    for (const text of ['SEQUENCE { INTEGER { 5 } }', 'oops oops']) {
      await setSource(page, text);
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 300)));
      assert.ok(await page.isHidden('#offer'), text);
    }
  });

  test('the round-trip note follows edits', async () => {
    await paste(pemOf('3003020105', 'X'));
    await page.click('#source .cm-content');
    await page.keyboard.press('Control+End');
    const before = await compiledCount(page);
    await page.keyboard.type(' NULL {}');
    await compiledAfter(page, before);
    assert.match(await page.textContent('#import-status'), /round trip: 7 octets instead of 5$/);
  });
});

describe('the tree', () => {
  before(() => loadExample('certificate.txt'));

  test('every primitive element shows a value or a preview, and rows carry their place in the set', async () => {
    await page.setViewportSize({ width: 1400, height: 3000 }); // all rows in view
    try {
      await page.waitForFunction(() => document.querySelectorAll('#tree .t').length > 30);
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('#tree .t')].map((r) => ({
          parent: r.hasAttribute('aria-expanded'),
          shown: (r.querySelector('.val, .pre')?.textContent ?? ''),
          pos: Number(r.getAttribute('aria-posinset')),
          size: Number(r.getAttribute('aria-setsize')),
        })));
      assert.ok(rows.length > 30);
      for (const r of rows) {
        if (!r.parent) assert.notEqual(r.shown, '', JSON.stringify(r));
        assert.ok(r.pos >= 1 && r.pos <= r.size);
      }
      // The certificate's top level is one element.
      assert.deepEqual([rows[0].pos, rows[0].size], [1, 1]);
    } finally {
      await page.setViewportSize({ width: 1400, height: 1000 });
    }
  });

  test('values, previews and octets that are no element', async () => {
    await setSource(page, 'SEQUENCE { INTEGER { `00ffffffffffffffff` } BIT_STRING { `05a0` } OCTET_STRING { `00ff41` } UTCTime { "260101120000Z" } } `3005`');
    await structured(page);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#tree .t')].map((r) => r.textContent.replace(/\s+@.*$/, '').trim()));
    assert.deepEqual(rows, [
      '▾SEQUENCE',
      'INTEGER 18446744073709551615 0xffffffffffffffff',
      'BIT_STRING 3 bits, 5 unused: 101 # bits 0, 2',
      'OCTET_STRING 3 octets: 00 ff 41  |..A|',
      'UTCTime "260101120000Z" 2026-01-01 12:00:00 UTC',
      'no element # 2 octets that are no element DER: X.690 8.1.3: a length of 5 where 0 octets remain; X.690 8.1.1: 2 octets after the first element',
    ]);
    // Departures from DER stand beside their element.
    await setSource(page, 'INTEGER { `0005` }');
    await structured(page);
    assert.match(await page.textContent('#tree .t .der'), /^DER: X\.690 8\.3\.2: /);
  });

  const state = () =>
    page.evaluate(() => ({
      start: Number(document.getElementById('octets').dataset.selStart),
      end: Number(document.getElementById('octets').dataset.selEnd),
      header: [...document.querySelectorAll('#octets .b.h')].map((b) => Number(b.dataset.o)),
      content: [...document.querySelectorAll('#octets .b.c')].map((b) => Number(b.dataset.o)),
      lines: document.getElementById('source').dataset.lines,
      marked: [...document.querySelectorAll('#source .cm-marked')].length,
      tree: document.querySelector('#tree [aria-selected="true"] .tag')?.textContent,
      treeValue: document.querySelector('#tree [aria-selected="true"] .val')?.textContent,
    }));

  const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

  // In examples/certificate.txt the signature's AlgorithmIdentifier is the
  // SEQUENCE of lines 18-20: 30 0a at offset 31, its OID 06 08 ... at 33.
  test('a tree node highlights its octets and its lines', async () => {
    await loadExample('certificate.txt');
    await page.click('#tree .t:has(.val:text-is("1.2.840.10045.4.3.2"))');
    let s = await state();
    assert.equal(s.tree, 'OBJECT_IDENTIFIER');
    assert.deepEqual([s.start, s.end], [33, 43]);
    assert.deepEqual(s.header, [33, 34]);
    assert.deepEqual(s.content, range(35, 43));
    assert.deepEqual([s.lines, s.marked], ['19-19', 1]);
    // Left goes to the parent, and with it the highlight.
    await page.keyboard.press('ArrowLeft');
    s = await state();
    assert.equal(s.tree, 'SEQUENCE');
    assert.deepEqual([s.start, s.end, s.lines, s.marked], [31, 43, '18-20', 3]);
    assert.deepEqual(s.header, [31, 32]);
  });

  test('an octet selects the innermost element holding it', async () => {
    await page.click('#octets .b[data-o="36"]');
    const s = await state();
    assert.deepEqual([s.tree, s.treeValue, s.start, s.end, s.lines], ['OBJECT_IDENTIFIER', '1.2.840.10045.4.3.2', 33, 43, '19-19']);
  });

  test('the caret selects the element under it', async () => {
    // Line 15: "      INTEGER { 2 }": 02 01 02 at offset 10.
    await page.evaluate(() => {
      const { view } = window.tagsmithPlayground;
      view.focus();
      view.dispatch({ selection: { anchor: view.state.doc.line(15).from + 8 } });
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

describe('status, findings and numbers', () => {
  test('the status says what happened: compiled, or the error and what the panes show', async () => {
    await setSource(page, 'NULL {}');
    assert.match(await page.textContent('#status'), /^Compiled: 2 octets in \d+\.\d ms$/);
    await setSource(page, 'NULL {}\noops');
    assert.equal(await page.textContent('#status'), 'Not compiled: error at line 2. The panes show the last octets that compiled.');
    assert.equal(await dumpedHex(), '0500');
  });

  test('offsets are hexadecimal wherever they are compared, decimal in a tooltip; integers in both', async () => {
    await setSource(page, `SEQUENCE { OCTET_STRING { \`${'00'.repeat(30)}\` } INTEGER { 1234567 } INTEGER { -128 } }`);
    await structured(page);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#tree .t')].map((r) => ({
      text: r.textContent,
      title: r.querySelector('.meta').title,
    })));
    assert.match(rows[2].text, /^ INTEGER 1234567 0x12d687 @0x22 2\+3$/);
    assert.match(rows[2].title, /^offset 34 \(decimal\)/);
    assert.match(rows[3].text, /^ INTEGER -128 -0x80 @0x27 2\+1$/);
    // The dump's row of offset 0x20 holds the INTEGER's header at 0x22.
    const label = await page.evaluate(() => document.querySelectorAll('#octets .o')[2].textContent);
    assert.equal(label, '00000020');
  });

  const FINDINGS = 'SEQUENCE {\n  INTEGER { `0005` }\n  BOOLEAN { `01` }\n  NULL {}\n}';

  test('the findings panel lists each finding with its clause and rule; F8 and Shift+F8 go through them', async () => {
    await setSource(page, FINDINGS);
    await structured(page);
    assert.equal(await page.textContent('#finding-count'), '2 findings');
    const items = await page.evaluate(() => [...document.querySelectorAll('#findings button')].map((b) => ({
      at: b.querySelector('.at').textContent,
      clause: b.querySelector('.clause').textContent,
      rule: b.querySelector('.rule').textContent,
      message: b.querySelector('.message').textContent,
      path: b.querySelector('.path')?.textContent ?? null,
    })));
    assert.equal(items.length, 2);
    assert.deepEqual(items.map((f) => [f.at, f.clause]), [['@0x2', 'X.690 8.3.2'], ['@0x6', 'X.690 11.1']]);
    for (const f of items) {
      assert.ok(f.rule && f.message, JSON.stringify(f));
      assert.equal(f.path, null); // no field path where the library gives none
    }
    const selected = () => page.evaluate(() => [
      document.getElementById('octets').dataset.selStart,
      document.querySelector('#findings [aria-current]')?.dataset.f,
    ]);
    await page.click('#source .cm-content');
    await page.keyboard.press('F8');
    assert.deepEqual(await selected(), ['2', '0']);
    await page.keyboard.press('F8');
    assert.deepEqual(await selected(), ['6', '1']);
    await page.keyboard.press('F8');
    assert.deepEqual(await selected(), ['2', '0']);
    await page.keyboard.press('Shift+F8');
    assert.deepEqual(await selected(), ['6', '1']);
    assert.match(await page.textContent('#finding-now'), /^Finding 2 of 2: X\.690 11\.1 /);
    // The dump marks the findings' octets: each element whole (these are primitive).
    const marked = await page.evaluate(() => [...document.querySelectorAll('#octets .b.f')].map((b) => Number(b.dataset.o)));
    assert.deepEqual(marked, [2, 3, 4, 5, 6, 7, 8]);
    await setSource(page, 'NULL {}');
    await structured(page);
    assert.equal(await page.textContent('#finding-count'), '0 findings');
    assert.equal(await page.textContent('#findings'), 'None: the octets are DER.');
  });

  test('the tree names the fields of a certificate from the library', async () => {
    await loadExample('certificate.txt');
    await structured(page);
    const fields = await page.evaluate(() => [...document.querySelectorAll('#tree .fld')].map((f) => [f.textContent, f.title]));
    const has = (field, path) => fields.some(([f, p]) => f === field && p === path);
    assert.ok(has('serialNumber', 'tbsCertificate.serialNumber'), JSON.stringify(fields.slice(0, 12)));
    assert.ok(has('algorithm', 'tbsCertificate.signature.algorithm'), JSON.stringify(fields.slice(0, 12)));
  });

  test('field names and paths show where the worker gives them', async () => {
    // A page whose structure replies carry names, as the worker passes
    // them on, shows them, whatever the input.
    const other = await page.context().newPage();
    await other.addInitScript(() => {
      const column = (strings) => {
        const starts = new Uint32Array(strings.length + 1);
        let all = '';
        strings.forEach((s, i) => {
          starts[i] = all.length;
          all += s;
        });
        starts[strings.length] = all.length;
        return { starts, units: Uint16Array.from(all, (c) => c.charCodeAt(0)) };
      };
      const set = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage').set;
      Object.defineProperty(Worker.prototype, 'onmessage', {
        set(fn) {
          set.call(this, (event) => {
            const r = event.data;
            if (r.op === 'structure') {
              const n = r.elements.count;
              r.elements.texts.field = column(Array.from({ length: n }, (_, i) => (i === 1 ? 'version' : '')));
              r.elements.texts.path = column(Array.from({ length: n }, (_, i) => (i === 1 ? 'tbs.version' : '')));
              r.findings.texts.path = column(Array.from({ length: r.findings.count }, () => 'tbs.version'));
            }
            fn.call(this, event);
          });
        },
      });
    });
    await other.goto(`${pg.origin}/`);
    await compiledAfter(other, 0);
    await setSource(other, 'SEQUENCE { INTEGER { `0005` } }');
    await structured(other);
    const fields = await other.evaluate(() => [...document.querySelectorAll('#tree .fld')].map((f) => [f.textContent, f.title]));
    assert.deepEqual(fields, [['version', 'tbs.version']]);
    assert.equal(await other.textContent('#findings .path'), 'tbs.version');
    await other.close();
  });
});

describe('the page', () => {
  const LINE = '  OCTET_STRING { "0123456789abcdefghijklmnopqrstuvwxyz" } INTEGER { 1234567 }\n';

  // Pastes a text of `size` characters or more (one SEQUENCE of lines of
  // elements, made in the page), then types keys at its end and at its top,
  // measuring in the page: the paste and each key to its octets drawn, each
  // key to the frame that shows it, each key's Event Timing duration (from
  // the key to the paint after it; entries under 16 ms are not reported, and
  // count as 16), and every task of the main thread over 50 ms (the longtask
  // entries), those of the paste (the editor taking in megabytes at once)
  // apart from those while typing.
  async function measureLarge(size, keys) {
    const count = Math.ceil(size / LINE.length);
    const inner = count * (2 + 36 + 2 + 3);
    const pasted = await compiledCount(page);
    const chars = await page.evaluate(({ line, count }) => {
      const text = `SEQUENCE {\n${line.repeat(count)}}\n`;
      window.longTasks = [];
      window.taskObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longTasks.push(e.duration);
      });
      window.taskObserver.observe({ type: 'longtask' });
      window.keyEvents = new Map(); // interactionId -> longest duration
      window.eventObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          if (!e.interactionId) continue;
          window.keyEvents.set(e.interactionId, Math.max(window.keyEvents.get(e.interactionId) ?? 0, e.duration));
        }
      });
      window.eventObserver.observe({ type: 'event', durationThreshold: 16 });
      const { view } = window.tagsmithPlayground;
      view.focus();
      view.dispatch({ selection: { anchor: 0, head: view.state.doc.length } });
      const data = new DataTransfer();
      data.setData('text/plain', text);
      window.pasteAt = performance.now();
      view.contentDOM.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      return text.length;
    }, { line: LINE, count });
    await compiledAfter(page, pasted);
    await structured(page);
    const pasteMs = await page.evaluate(() => window.tagsmithPlayground.drawnAt - window.pasteAt);
    const pasteTasks = await page.evaluate(() => window.longTasks.splice(0));
    assert.equal(await page.textContent('#octet-count'), `${inner + 5} octets`);
    const result = { pasteMs, pasteTasks, chars };
    for (const where of ['end', 'top']) {
      await page.evaluate((w) => {
        const { view } = window.tagsmithPlayground;
        view.dispatch({ selection: { anchor: w === 'end' ? view.state.doc.length - 2 : 11 }, scrollIntoView: true });
        view.focus();
        window.keyEvents.clear();
      }, where);
      const shown = [];
      const compiled = [];
      for (let k = 0; k < keys; k++) {
        const before = await compiledCount(page);
        await page.evaluate(() => {
          window.keyAt = 0;
          window.keyShown = new Promise((resolve) => {
            window.addEventListener('keydown', () => {
              window.keyAt = performance.now();
              const { view } = window.tagsmithPlayground;
              const length = view.state.doc.length;
              // The first frame after the editor took the key paints it.
              requestAnimationFrame(function frame() {
                if (view.state.doc.length > length) resolve(performance.now() - window.keyAt);
                else requestAnimationFrame(frame);
              });
            }, { once: true, capture: true });
          });
        });
        await page.keyboard.type(' ');
        shown.push(await page.evaluate(() => window.keyShown));
        await compiledAfter(page, before);
        compiled.push(await page.evaluate(() => window.tagsmithPlayground.drawnAt - window.keyAt));
        // The next key comes as a person's would, while the panes may still
        // be taking in the structure.
        await page.waitForTimeout(100);
      }
      // Event Timing entries come in after their paint.
      await page.waitForTimeout(200);
      const events = await page.evaluate(() => [...window.keyEvents.values()]);
      const eventTimes = Array.from({ length: keys }, (_, k) => Math.max(16, events[k] ?? 0));
      result[where] = { shown, compiled, eventTimes };
    }
    result.longTasks = await page.evaluate(() => {
      window.taskObserver.disconnect();
      window.eventObserver.disconnect();
      return window.longTasks;
    });
    // How long the page's own draws of the panes held the main thread (the
    // page keeps these; an older page has none).
    result.draws = await page.evaluate((n) => (window.tagsmithPlayground.drawTimes ?? []).slice(-n), 4 * keys);
    return result;
  }

  const max = (xs) => Math.max(0, ...xs);
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

  for (const [size, keys] of [[1_000_000, 5], [5_000_000, 5], [10_000_000, 5]]) {
    test(`a ${size / 1e6} MB text: keys show at once, octets follow, the main thread stays free (measured)`, async (t) => {
      const m = await measureLarge(size, keys);
      const draws = (kind) => fmt(m.draws.filter((d) => d.kind === kind).map((d) => d.ms));
      t.diagnostic(`${m.chars} characters: paste to octets ${m.pasteMs.toFixed(0)} ms (long tasks ${fmt(m.pasteTasks)} ms); ` +
        `long tasks while typing ${fmt(m.longTasks)} ms; draws of the octets ${draws('compiled')} ms, ` +
        `of the structure ${draws('structure')} ms`);
      for (const where of ['end', 'top']) {
        const w = m[where];
        t.diagnostic(`${size / 1e6} MB, keys at the ${where}: Event Timing ${fmt(w.eventTimes)} ms; ` +
          `key to frame ${fmt(w.shown)} ms; key to octets ${fmt(w.compiled)} ms`);
      }
      // Timings are measured and reported, never asserted: the bounds the page
      // aims at (a key painted within 50 ms by Event Timing, anywhere in the
      // text; octets within 2 s; no task over 200 ms while typing) are said
      // beside the figures.
      const within = ['end', 'top'].every((w) => max(m[w].eventTimes) <= 50 && median(m[w].compiled) < 2000) &&
        max(m.longTasks) < 200;
      t.diagnostic(`within the aims (key painted 50 ms, octets 2 s, tasks 200 ms): ${within ? 'yes' : 'no'}; ` +
        `load ${loadavg()[0].toFixed(1)} on ${cpus().length} processors`);
    });
  }

  test('an example opens only on a deliberate choice, as a step to undo, and is named', async () => {
    await setSource(page, 'NULL { }');
    await page.focus('#examples');
    await page.keyboard.press('ArrowDown');
    await page.waitForTimeout(200);
    assert.equal(await sourceText(page), 'NULL { }');
    await loadExample('certificate.txt');
    assert.equal(await page.textContent('#shown'), 'Showing: X.509 certificate');
    await page.click('#source .cm-content');
    await page.keyboard.type('x');
    assert.equal(await page.textContent('#shown'), 'Showing: X.509 certificate (edited)');
    await undo();
    assert.equal(await page.textContent('#shown'), 'Showing: X.509 certificate');
    await page.keyboard.press('Control+y');
    assert.equal(await page.textContent('#shown'), 'Showing: X.509 certificate (edited)');
    await undo();
    await undo();
    assert.equal(await sourceText(page), 'NULL { }');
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
      assert.equal(await sourceText(page), text, name);
      if (expected[name]) assert.equal(await page.textContent('#octet-count'), `${expected[name]} octets`);
    }
    // The BER example keeps its indefinite lengths.
    assert.equal((await dumpedHex()).slice(0, 4), '3080');
  });

  test('a link gives the text and its label back; a text too long for one gets a download', async () => {
    const text = 'SEQUENCE {\n  UTF8String { "caf\u00e9 \u2615" }  # a link\n}\n';
    await page.fill('#pem-label', 'MY LABEL');
    const previous = await page.evaluate(() => location.hash);
    await setSource(page, text);
    await page.waitForFunction((h) => /^#[zt]=.*&label=MY%20LABEL$/.test(location.hash) && location.hash !== h, previous);
    const other = await pg.page.context().newPage();
    await other.goto(page.url());
    await compiledAfter(other, 0);
    assert.equal(await sourceText(other), text);
    assert.equal(await other.inputValue('#pem-label'), 'MY LABEL');
    await other.close();
    // Random text deflates badly: its link would pass the limit.
    const random = Array.from({ length: 120000 }, (_, i) => ((i * 7919) % 65521).toString(36)).join(' ');
    await setSource(page, `# ${random}\nNULL {}`);
    await page.waitForFunction(() => /too long for a link/.test(document.getElementById('link-note').textContent));
    assert.equal(await page.evaluate(() => location.hash), '');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#link-note button')]);
    assert.match(download.suggestedFilename(), /\.txt$/);
  });

  test('at phone width the output is a strip of tabs beside the editor', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    try {
      await loadExample('certificate.txt');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
      // The octets are on the screen with the editor, without scrolling.
      const inView = (sel) => page.evaluate((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight && r.height > 50;
      }, sel);
      assert.ok(await inView('#octets'));
      assert.ok(await inView('#source'));
      await page.click('#tab-tree');
      assert.ok(await inView('#tree'));
      assert.ok(!(await page.isVisible('#octets')));
      await page.keyboard.press('ArrowRight');
      assert.ok(await inView('#findings-panel'));
      await page.keyboard.press('ArrowRight');
      assert.ok(await inView('#pem'));
      await page.click('#tab-octets');
    } finally {
      await page.setViewportSize({ width: 1400, height: 1000 });
    }
  });

  test('Tab reaches every pane in the order of the page, with focus visible', async () => {
    await setSource(page, 'SEQUENCE { INTEGER { `0005` } }'); // a finding to go to
    await structured(page);
    await page.focus('#examples');
    const order = [];
    const rings = {};
    for (let i = 0; i < 24; i++) {
      await page.keyboard.press('Tab');
      const [id, outline] = await page.evaluate(() => {
        const a = document.activeElement;
        const target = a.closest('#source') ? document.getElementById('source') : a;
        return [a.closest('#source') ? 'source' : a.id, getComputedStyle(target).outlineStyle];
      });
      if (order.at(-1) !== id) order.push(id);
      rings[id] = outline;
    }
    const wanted = ['source', 'import', 'octets', 'tree', 'finding-next', 'pem-label', 'pem'];
    const at = wanted.map((id) => order.indexOf(id));
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `focus order: ${order.join(' ')}`);
    for (const id of wanted) assert.notEqual(rings[id], 'none', id);
  });

  test('Tab leaves the editor, and indents only once asked to, as the hint says', async () => {
    await setSource(page, 'SEQUENCE {\nNULL {}\n}');
    const focused = () => page.evaluate(() => (document.activeElement.closest('#source') ? 'source' : document.activeElement.id));
    const hint = () => page.textContent('#editor-keys');
    // Reached with the keyboard: Tab moves on, and the text keeps no tab.
    await page.focus('#examples-open');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'source');
    assert.match(await hint(), /^Tab leaves the editor\. Press Enter to let Tab indent here\.$/);
    await page.keyboard.press('Tab');
    assert.notEqual(await focused(), 'source');
    assert.equal(await sourceText(page), 'SEQUENCE {\nNULL {}\n}');
    // Enter lets Tab indent (and is no new line); Escape, then Tab, leaves.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'source');
    await page.evaluate(() => window.tagsmithPlayground.view.dispatch({ selection: { anchor: 11 } }));
    await page.keyboard.press('Enter');
    assert.match(await hint(), /^Tab indents\. Esc, then Tab, leaves the editor\.$/);
    await page.keyboard.press('Tab');
    assert.equal(await sourceText(page), 'SEQUENCE {\n  NULL {}\n}');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await sourceText(page), 'SEQUENCE {\nNULL {}\n}');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.notEqual(await focused(), 'source');
    // A click into the editor is asking to type: Tab indents.
    await page.click('#source .cm-line >> nth=1');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'source');
    assert.equal(await sourceText(page), 'SEQUENCE {\n  NULL {}\n}');
  });

  test('axe-core finds no serious or critical violation', async () => {
    const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
    for (const example of ['certificate.txt', 'malformed/wrong-length.txt']) {
      await loadExample(example);
      await page.click('#tree .t');
      await page.addScriptTag({ content: axe });
      const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
      });
      assert.deepEqual(violations, [], example);
    }
    const serious = () => page.evaluate(async () => (await window.axe.run(document)).violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id));
    await setSource(page, 'oops');
    assert.deepEqual(await serious(), [], 'with an error');
    // Findings listed, one of them current, and an offer to import.
    await setSource(page, 'SEQUENCE { INTEGER { `0005` } BOOLEAN { `01` } }');
    await structured(page);
    await page.click('#finding-next');
    assert.deepEqual(await serious(), [], 'with findings');
    await pasteSource(page, pemOf('3003020105', 'X'));
    await page.waitForSelector('#offer:not([hidden])');
    assert.deepEqual(await serious(), [], 'with an offer to import');
    await page.keyboard.press('Escape');
  });

  test('a page opened as a file, or without its WebAssembly, says why it cannot run', async () => {
    const context = page.context();
    const broken = await context.newPage();
    await broken.route('**/tagsmith.wasm', (route) => route.abort());
    await broken.goto(`${pg.origin}/`);
    await broken.waitForSelector('#fatal:not([hidden])');
    assert.match(await broken.textContent('#fatal'), /WebAssembly/);
    await broken.close();
    const file = await context.newPage();
    await file.goto(`file://${join(siteDir, 'index.html')}`).catch(() => {});
    await file.waitForSelector('#fatal:not([hidden])');
    assert.match(await file.textContent('#fatal'), /opened as a file/);
    await file.close();
  });

  test('a certificate compiles in the page in a few milliseconds (measured)', async (t) => {
    await loadExample('certificate.txt');
    const text = await sourceText(page);
    const runs = await page.evaluate(async (original) => {
      const out = { worker: [], module: [] };
      for (let i = 0; i < 41; i++) {
        const t0 = performance.now();
        await window.tagsmithPlayground.compile(original, 'CERTIFICATE');
        out.worker.push(performance.now() - t0);
        out.module.push(window.tagsmithPlayground.wasmTimings.at(-1));
      }
      return out;
    }, text);
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1].toFixed(2);
    t.diagnostic(`certificate (${text.length} characters): worker round trip, median ${median(runs.worker)} ms`);
  });

  // The pictures in the README: TAGSMITH_SCREENSHOT=path writes the desktop
  // one, and path-phone.png beside it the phone one.
  test('screenshots of the certificate example', { skip: !process.env.TAGSMITH_SCREENSHOT }, async () => {
    for (const [width, height, path] of [
      [1280, 800, process.env.TAGSMITH_SCREENSHOT],
      [390, 844, process.env.TAGSMITH_SCREENSHOT.replace(/\.png$/, '-phone.png')],
    ]) {
      const fresh = await page.context().newPage();
      await fresh.setViewportSize({ width, height });
      await fresh.goto(`${pg.origin}/`);
      await compiledAfter(fresh, 0);
      await loadExample('certificate.txt', fresh);
      if (width < 700) await fresh.click('#tab-tree');
      await fresh.click('#tree .t:has(.val:text-is("1.2.840.10045.4.3.2"))');
      if (width < 700) await fresh.click('#tab-octets');
      await fresh.screenshot({ path });
      await fresh.close();
    }
  });
});
