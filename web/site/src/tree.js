// The tree of elements: the elements in pre-order less the insides of
// collapsed ones, each with its value (or a preview of its contents), its
// note and DER findings, its field name where the library knows it, and
// rows of their own for octets that are no element. Offsets are
// hexadecimal, as in the dump (decimal in the tooltip); integers show their
// hexadecimal beside the decimal. Keyboard: arrows, Home, End, Enter to go
// to the text.
import { VirtualList, escapeHtml } from './virtual_list.js';
import { hexOffset, integerHex } from './radix.js';

// `onSelect(i)` follows a choice of element i; `onEnter(i)` Enter on it.
// `octets()` gives the octets the elements are in.
export function createTree(box, { onSelect, onEnter, emptyText, octets }) {
  let elements = null;
  let links = null;
  // Element indices in view order; null while nothing is collapsed, when
  // the view is every element in order (a text of megabytes has hundreds of
  // thousands: no list is built for them).
  let visible = null;
  const count = () => (visible ? visible.length : elements ? elements.count : 0);
  const at = (r) => (visible ? visible[r] : r);
  const rowOf = (i) => (visible ? visible.indexOf(i) : i);
  let selected = -1;
  const collapsed = new Set(); // "offset:depth" of collapsed elements

  const keyOf = (i) => `${elements.offset[i]}:${elements.depth[i]}`;
  const hasChildren = (i) => i + 1 < elements.count && elements.depth[i + 1] > elements.depth[i];

  function computeVisible() {
    visible = null;
    if (!elements || !collapsed.size) return;
    visible = [];
    let skipDeeper = Infinity;
    for (let i = 0; i < elements.count; i++) {
      const d = elements.depth[i];
      if (d > skipDeeper) continue;
      skipDeeper = Infinity;
      visible.push(i);
      if (collapsed.has(keyOf(i))) skipDeeper = d;
    }
  }

  function row(r) {
    const i = at(r);
    const e = elements.row(i);
    const parent = hasChildren(i);
    const open = parent && !collapsed.has(keyOf(i));
    const twisty = parent ? (open ? '▾' : '▸') : ' ';
    const setsize = links.children[links.parent[i]];
    const attrs =
      `role="treeitem" id="el-${i}" data-i="${i}" aria-level="${e.depth + 1}" aria-posinset="${links.position[i]}"` +
      ` aria-setsize="${setsize}" aria-selected="${i === selected}"${parent ? ` aria-expanded="${open}"` : ''}` +
      ` style="padding-left:${e.depth * 2 + 0.5}ch"`;
    const end = e.offset + e.headerLength + e.contentLength;
    const note = e.note ? ` <span class="cmt"># ${escapeHtml(e.note)}</span>` : '';
    // The departures from DER; for octets that are no element they say why.
    const findings = e.findings
      ? ` <span class="der" title="${escapeHtml(e.findings)}">DER: ${escapeHtml(e.findings.split('\n').join('; '))}</span>`
      : '';
    // The field, where the library names it: its path in the tooltip.
    const field = e.field
      ? `<span class="fld"${e.path ? ` title="${escapeHtml(e.path)}"` : ''}>${escapeHtml(e.field)}</span> `
      : '';
    const meta = `<span class="meta" title="offset ${e.offset} (decimal)`;
    if (!e.tag) {
      // Octets that are no element.
      return `<div class="t noise" ${attrs}><span class="tw"> </span><span class="tag">no element</span>` +
        `${note}${findings} ${meta}, ${end - e.offset} octets">@${hexOffset(e.offset)} ${end - e.offset}</span></div>`;
    }
    const length = e.indefinite ? `${e.contentLength}, indefinite` : `${e.contentLength}`;
    let shown = '';
    if (e.value) shown += ` <span class="val">${escapeHtml(e.value)}</span>`;
    if (e.preview) shown += ` <span class="pre">${escapeHtml(e.preview)}</span>`;
    if (e.tag === 'INTEGER' && !e.constructed) {
      const hex = integerHex(octets(), e.offset + e.headerLength, e.contentLength);
      if (hex) shown += ` <span class="hexv" title="hexadecimal">${hex}</span>`;
    }
    return (
      `<div class="t${e.findings ? ' finding' : ''}" ${attrs}>` +
      `<span class="tw" data-toggle="${i}">${twisty}</span>${field}<span class="tag">${escapeHtml(e.tag)}</span>${shown}${note}${findings}` +
      ` ${meta}, header ${e.headerLength} octets, contents ${length} octets">` +
      `@${hexOffset(e.offset)} ${e.headerLength}+${length}</span></div>`
    );
  }

  const list = new VirtualList(box, row, () => `<div class="empty">${emptyText()}</div>`);
  const render = () => {
    list.render();
    if (selected >= 0 && document.getElementById(`el-${selected}`)) box.setAttribute('aria-activedescendant', `el-${selected}`);
    else box.removeAttribute('aria-activedescendant');
  };

  function refresh() {
    computeVisible();
    list.setCount(count());
    render();
  }

  // Expands the ancestors of element i, so that its row is in the tree.
  function reveal(i) {
    let changed = false;
    for (let p = links.parent[i]; p < elements.count; p = links.parent[p]) {
      if (collapsed.delete(keyOf(p))) changed = true;
    }
    if (changed) refresh();
  }

  function toggle(i, open = collapsed.has(keyOf(i))) {
    if (open) collapsed.delete(keyOf(i));
    else collapsed.add(keyOf(i));
    refresh();
  }

  box.addEventListener('click', (e) => {
    if (!elements) return;
    const t = e.target.closest('[data-toggle]');
    if (t && hasChildren(Number(t.dataset.toggle))) {
      toggle(Number(t.dataset.toggle));
      return;
    }
    const r = e.target.closest('[data-i]');
    if (r) onSelect(Number(r.dataset.i));
  });

  box.addEventListener('keydown', (e) => {
    if (!elements || !count()) return;
    const current = selected >= 0 ? rowOf(selected) : -1;
    let r = current;
    switch (e.key) {
      case 'ArrowDown': r = Math.min(count() - 1, current + 1); break;
      case 'ArrowUp': r = Math.max(0, current - 1); break;
      case 'Home': r = 0; break;
      case 'End': r = count() - 1; break;
      case 'ArrowRight':
        if (current >= 0 && hasChildren(selected)) {
          if (collapsed.has(keyOf(selected))) toggle(selected, true);
          else r = current + 1;
        }
        break;
      case 'ArrowLeft':
        if (current >= 0) {
          if (hasChildren(selected) && !collapsed.has(keyOf(selected))) toggle(selected, false);
          else if (links.parent[selected] < elements.count) r = rowOf(links.parent[selected]);
        }
        break;
      case 'Enter':
      case ' ':
        if (selected >= 0) onEnter(selected);
        break;
      default:
        return;
    }
    e.preventDefault();
    if (r < 0) r = 0;
    if (r !== current || current < 0) {
      list.scrollToRow(r);
      onSelect(at(r));
    } else {
      render();
    }
  });

  return {
    // A new table of elements (or null while there is none).
    // `family`: its links, as rows.js's family() gives them.
    setElements(table, family) {
      elements = table;
      links = family;
      selected = -1;
      refresh();
    },
    // Marks element i (or none) as selected; scrolls to it unless the tree
    // itself chose it.
    select(i, scroll) {
      selected = i;
      if (i >= 0) {
        reveal(i);
        if (scroll) list.scrollToRow(rowOf(i));
      }
      render();
    },
    render,
  };
}
