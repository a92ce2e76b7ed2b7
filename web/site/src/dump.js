// The hexadecimal dump of the octets: offsets, octets and their ASCII, the
// selected element's header and contents in two colours, the octets of
// findings underlined, an octet cursor for the keyboard.
import { VirtualList, escapeHtml } from './virtual_list.js';

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

// `onSelect(offset)` follows a click on an octet or a move of the cursor;
// `findingAt(offset)` gives the finding whose octets hold it, or -1.
export function createDump(box, { onSelect, emptyText, findingAt }) {
  let octets = new Uint8Array(0);
  let marks = null; // {start, end}: [start[k], end[k]) of each finding, in order of start
  let perRow = 16; // 8 where the pane is narrow
  let selection = null; // {start, headerEnd, end}
  let cursor = -1;

  function row(r) {
    const from = r * perRow;
    const to = Math.min(octets.length, from + perRow);
    const sel = selection;
    let html = `<div class="r"><span class="o">${from.toString(16).padStart(8, '0')}</span>`;
    let ascii = '';
    // The first finding that may reach into the row: every one before it
    // has ended.
    let m = 0;
    if (marks) {
      let hi = marks.start.length;
      while (m < hi) {
        const mid = (m + hi) >> 1;
        if (marks.reach[mid] <= from) m = mid + 1;
        else hi = mid;
      }
    }
    for (let i = from; i < to; i++) {
      let cls = 'b';
      if (sel && i >= sel.start && i < sel.end) cls += i < sel.headerEnd ? ' h' : ' c';
      if (i === cursor) cls += ' at';
      let title = '';
      if (marks && isMarked(m, i)) {
        cls += ' f';
        const k = findingAt(i);
        if (k >= 0) title = ` title="${escapeHtml(marks.describe(k))}"`;
      }
      html += `<span class="${cls}" data-o="${i}"${title}>${HEX[octets[i]]}</span>`;
      const c = octets[i];
      ascii += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '.';
    }
    html += '   '.repeat(from + perRow - to);
    html += `<span class="a">${escapeHtml(ascii)}</span></div>`;
    return html;
  }

  // Whether octet i is in a finding's octets, looking from finding m on.
  function isMarked(m, i) {
    for (let k = m; k < marks.start.length && marks.start[k] <= i; k++) if (i < marks.end[k]) return true;
    return false;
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
    // The findings (a FINDING table) whose octets to mark.
    setMarks(findings) {
      marks = null;
      if (findings.count) {
        // reach[k]: the furthest end of findings 0..k, for the search by row.
        const reach = new Float64Array(findings.count);
        for (let k = 0, r = 0; k < findings.count; k++) reach[k] = r = Math.max(r, findings.markEnd[k]);
        marks = {
          start: findings.offset,
          end: findings.markEnd,
          reach,
          describe: (k) => `${findings.text('clause', k)} (${findings.text('rule', k)}): ${findings.text('message', k)}`,
        };
      }
      list.render();
    },
    render: () => list.render(),
  };
}
