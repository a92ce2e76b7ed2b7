// The tree of elements: the elements in pre-order less the insides of
// collapsed ones, each with its value (or a preview of its contents), its
// note and DER findings, and rows of their own for octets that are no
// element. Keyboard: arrows, Home, End, Enter to go to the text.
import { VirtualList, escapeHtml } from './virtual_list.js';

// For each element, its parent, its position among its siblings and their
// number (for aria-posinset and aria-setsize). One pass, any depth.
function family(elements) {
  const n = elements.count;
  const parent = new Int32Array(n);
  const position = new Int32Array(n);
  const children = new Int32Array(n + 1); // [n] counts the top level
  const open = []; // ancestors of the current element
  for (let i = 0; i < n; i++) {
    const depth = elements.depth[i];
    open.length = Math.min(open.length, depth);
    const p = open.length ? open[open.length - 1] : n;
    parent[i] = p;
    position[i] = ++children[p];
    open.push(i);
  }
  return { parent, position, children };
}

// `onSelect(i)` follows a choice of element i; `onEnter(i)` Enter on it.
export function createTree(box, { onSelect, onEnter, emptyText }) {
  let elements = null;
  let links = null;
  let visible = []; // element indices in view order
  let selected = -1;
  const collapsed = new Set(); // "offset:depth" of collapsed elements

  const keyOf = (i) => `${elements.offset[i]}:${elements.depth[i]}`;
  const hasChildren = (i) => i + 1 < elements.count && elements.depth[i + 1] > elements.depth[i];

  function computeVisible() {
    visible = [];
    if (!elements) return;
    let skipDeeper = Infinity;
    for (let i = 0; i < elements.count; i++) {
      const d = elements.depth[i];
      if (d > skipDeeper) continue;
      skipDeeper = Infinity;
      visible.push(i);
      if (collapsed.size && collapsed.has(keyOf(i))) skipDeeper = d;
    }
  }

  function row(r) {
    const i = visible[r];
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
    if (!e.tag) {
      // Octets that are no element.
      return `<div class="t noise" ${attrs}><span class="tw"> </span><span class="tag">no element</span>` +
        `${note}${findings} <span class="meta">@${e.offset} ${end - e.offset}</span></div>`;
    }
    const length = e.indefinite ? `${e.contentLength}, indefinite` : `${e.contentLength}`;
    let shown = '';
    if (e.value) shown += ` <span class="val">${escapeHtml(e.value)}</span>`;
    if (e.preview) shown += ` <span class="pre">${escapeHtml(e.preview)}</span>`;
    return (
      `<div class="t${e.findings ? ' finding' : ''}" ${attrs}>` +
      `<span class="tw" data-toggle="${i}">${twisty}</span><span class="tag">${escapeHtml(e.tag)}</span>${shown}${note}${findings}` +
      ` <span class="meta" title="offset ${e.offset}, header ${e.headerLength} octets, contents ${length} octets">` +
      `@${e.offset} ${e.headerLength}+${length}</span></div>`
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
    list.setCount(visible.length);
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
    if (!elements || !visible.length) return;
    const current = selected >= 0 ? visible.indexOf(selected) : -1;
    let r = current;
    switch (e.key) {
      case 'ArrowDown': r = Math.min(visible.length - 1, current + 1); break;
      case 'ArrowUp': r = Math.max(0, current - 1); break;
      case 'Home': r = 0; break;
      case 'End': r = visible.length - 1; break;
      case 'ArrowRight':
        if (current >= 0 && hasChildren(selected)) {
          if (collapsed.has(keyOf(selected))) toggle(selected, true);
          else r = current + 1;
        }
        break;
      case 'ArrowLeft':
        if (current >= 0) {
          if (hasChildren(selected) && !collapsed.has(keyOf(selected))) toggle(selected, false);
          else if (links.parent[selected] < elements.count) r = visible.indexOf(links.parent[selected]);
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
      onSelect(visible[r]);
    } else {
      render();
    }
  });

  return {
    // A new table of elements (or null while there is none).
    setElements(table) {
      elements = table;
      links = table ? family(table) : null;
      selected = -1;
      refresh();
    },
    // Marks element i (or none) as selected; scrolls to it unless the tree
    // itself chose it.
    select(i, scroll) {
      selected = i;
      if (i >= 0) {
        reveal(i);
        if (scroll) list.scrollToRow(visible.indexOf(i));
      }
      render();
    },
    render,
  };
}
