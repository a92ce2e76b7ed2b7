// Sharing: the text and its PEM label in the address (#z= for deflated text,
// #t= for plain, both base64url of UTF-8, then &label=), a download of the
// text where the link would be too long, and downloads and copies of the
// octets and PEM blocks.

// The longest address kept, in characters of the encoded fragment.
export const LINK_LIMIT = 100000;
// Longer texts are not even encoded: no deflate brings them under the limit
// in practice, and encoding them would only cost time.
export const ENCODE_LIMIT = 4_000_000;

function toBase64Url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(s) {
  const b = atob(s.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(b, (c) => c.charCodeAt(0));
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

export async function encodeLink(text, label) {
  const bytes = new TextEncoder().encode(text);
  let body = null;
  if (typeof CompressionStream === 'function') {
    try {
      body = `z=${toBase64Url(await through(new CompressionStream('deflate-raw'), bytes))}`;
    } catch {
      // no deflate-raw here: plain
    }
  }
  body ??= `t=${toBase64Url(bytes)}`;
  return `#${body}&label=${encodeURIComponent(label)}`;
}

// {text, label} of an address's fragment, or null.
export async function decodeLink(hash) {
  const m = hash.match(/^#([zt])=([A-Za-z0-9_-]*)(?:&label=(.*))?$/s);
  if (!m) return null;
  try {
    let bytes = fromBase64Url(m[2]);
    if (m[1] === 'z') bytes = await through(new DecompressionStream('deflate-raw'), bytes);
    return { text: new TextDecoder().decode(bytes), label: m[3] === undefined ? null : decodeURIComponent(m[3]) };
  } catch {
    return null;
  }
}

export function download(data, name, type) {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function copy(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const t = document.createElement('textarea');
    t.value = text;
    document.body.append(t);
    t.select();
    const ok = document.execCommand('copy');
    t.remove();
    return ok;
  }
}

// Keeps the address in step with the text. `encode(label)` gives the
// worker's reply for the editor's text: {hash} or {tooLong}; `note` shows
// why a text has no link, with a download of it instead.
export function createLinkKeeper({ note, fileName, encode, text }) {
  let timer = 0;
  let kept = ''; // the fragment this page wrote last
  let generation = 0;

  function clearAddress() {
    kept = '';
    if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  }

  function tooLong(size) {
    note.textContent = '';
    const message = document.createElement('span');
    message.textContent = `This text is too long for a link (${size}; a link holds at most ${LINK_LIMIT.toLocaleString('en')} characters). `;
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download the text (.txt)';
    button.addEventListener('click', () => download(text(), `${fileName()}.txt`, 'text/plain'));
    note.append(message, button);
  }

  return {
    kept: () => kept,
    // Called after every compile; the work is done once changes pause.
    update(label) {
      clearTimeout(timer);
      const mine = ++generation;
      timer = setTimeout(async () => {
        const reply = await encode(label);
        if (mine !== generation || !reply.ok) return;
        if (reply.tooLong || reply.hash.length > LINK_LIMIT) {
          clearAddress();
          tooLong(reply.tooLong ?? `${reply.hash.length.toLocaleString('en')} characters encoded`);
          return;
        }
        note.textContent = '';
        kept = reply.hash;
        if (location.hash !== reply.hash) history.replaceState(null, '', reply.hash);
      }, 300);
    },
  };
}
