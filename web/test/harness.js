// The page under test: build-web/site served on 127.0.0.1 by a small static
// server, opened in the system's Chromium driven by playwright-core. Requests
// to anywhere but that server are refused and recorded.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const siteDir = resolve(process.env.TAGSMITH_SITE ?? join(here, '../../build-web/site'));
export const repoDir = resolve(here, '../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function serve(dir) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(dir, path.endsWith('/') ? `${path}index.html` : path);
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

export async function openPlayground({ width = 1400, height = 1000 } = {}) {
  const server = await serve(siteDir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Playwright starts the browser with a fresh profile of its own; the disk
  // cache goes to a scratch folder of ours.
  const scratch = mkdtempSync(join(tmpdir(), 'tagsmith-chromium-'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--disk-cache-dir=${scratch}`,
    ],
  });
  const context = await browser.newContext({ viewport: { width, height } });
  const outside = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin) || /^(blob|data|file):/.test(url)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  if (process.env.TAGSMITH_CONSOLE) page.on('console', (m) => console.log('page:', m.text()));
  return {
    page,
    origin,
    outside,
    problems,
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// Waits until the page has drawn the result of a compile after `before`.
export async function compiledAfter(page, before) {
  await page.waitForFunction((n) => Number(document.body.dataset.compiled ?? 0) > n && !document.body.dataset.compiling, before);
}

export async function compiledCount(page) {
  return page.evaluate(() => Number(document.body.dataset.compiled ?? 0));
}

// Replaces the editor's text as pasting over all of it would, and waits for
// its result.
export async function setSource(page, text) {
  const before = await compiledCount(page);
  await pasteSource(page, text);
  await compiledAfter(page, before);
}

// Selects all of the editor's text and pastes `text` over it.
export function pasteSource(page, text) {
  return page.evaluate((t) => {
    const { view } = window.tagsmithPlayground;
    view.focus();
    view.dispatch({ selection: { anchor: 0, head: view.state.doc.length } });
    const data = new DataTransfer();
    data.setData('text/plain', t);
    view.contentDOM.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

// The editor's text.
export function sourceText(page) {
  return page.evaluate(() => window.tagsmithPlayground.text());
}

// Waits for the structure (the tree) of the text the page shows.
export async function structured(page) {
  await page.waitForFunction(() => !document.body.dataset.compiling && document.body.dataset.structured === document.body.dataset.compiled);
}
