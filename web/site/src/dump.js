// The hexadecimal dump of the octets: offsets, octets and their ASCII, the
// selected element's header and contents in two colours, an octet cursor for
// the keyboard.
import { VirtualList, escapeHtml } from './virtual_list.js';

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

// `onSelect(offset)` follows a click on an octet or a move of the cursor.
export function createDump(box, { onSelect, emptyText }) {
  let octets = new Uint8Array(0);
  let perRow = 16; // 8 where the pane is narrow
  let selection = null; // {start, headerEnd, end}
  let cursor = -1;

  function row(r) {
    const from = r * perRow;
    const to = Math.min(octets.length, from + perRow);
    const sel = selection;
    let html = `<div class="r"><span class="o">${from.toString(16).padStart(8, '0')}</span>`;
    let ascii = '';
    for (let i = from; i < to; i++) {
      let cls = 'b';
      if (sel && i >= sel.start && i < sel.end) cls += i < sel.headerEnd ? ' h' : ' c';
      if (i === cursor) cls += ' at';
      html += `<span class="${cls}" data-o="${i}">${HEX[octets[i]]}</span>`;
      const c = octets[i];
      ascii += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '.';
    }
    html += '   '.repeat(from + perRow - to);
    html += `<span class="a">${escapeHtml(ascii)}</span></div>`;
    return html;
  }

  const list = new VirtualList(box, row, () => `<div class="empty">${emptyText()}</div>`);

  function fit() {
    const n = box.clientWidth < 560 ? 8 : 16;
    if (n === perRow) return;
    perRow = n;
    list.setCount(Math.ceil(octets.length / perRow));
  }
  new ResizeObserver(fit).observe(box);

  box.addEventListener('click', (e) => {
    const b = e.target.closest('[data-o]');
    if (b) {
      cursor = Number(b.dataset.o);
      onSelect(cursor);
    }
  });

  box.addEventListener('keydown', (e) => {
    if (!octets.length) return;
    const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -perRow, ArrowDown: perRow, PageUp: -8 * perRow, PageDown: 8 * perRow };
    let at = cursor < 0 ? 0 : cursor;
    if (e.key in steps) at += steps[e.key];
    else if (e.key === 'Home') at = 0;
    else if (e.key === 'End') at = octets.length - 1;
    else return;
    e.preventDefault();
    cursor = Math.max(0, Math.min(octets.length - 1, at));
    onSelect(cursor);
    list.scrollToRow(Math.floor(cursor / perRow));
    list.render();
  });

  return {
    setOctets(next) {
      octets = next;
      if (cursor >= octets.length) cursor = -1;
      list.setCount(Math.ceil(octets.length / perRow));
    },
    // Shows `sel` ({start, headerEnd, end} or null); scrolls to it unless it
    // came from the dump itself.
    setSelection(sel, scroll) {
      selection = sel;
      box.dataset.selStart = sel ? String(sel.start) : '';
      box.dataset.selEnd = sel ? String(sel.end) : '';
      if (sel && scroll) {
        cursor = sel.start;
        list.scrollToRow(Math.floor(sel.start / perRow));
      }
      list.render();
    },
    render: () => list.render(),
  };
}
