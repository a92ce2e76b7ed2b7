// Virtual lists: the dump and the tree draw only the rows in view, over a
// spacer as high as all rows.

export const ROW = 20; // px, the height of a row of the dump and of the tree

export class VirtualList {
  // `renderRow(i)` gives the HTML of row i; `empty()` that of an empty list.
  constructor(box, renderRow, empty) {
    this.box = box;
    this.spacer = box.querySelector('.spacer');
    this.rows = box.querySelector('.rows');
    this.renderRow = renderRow;
    this.empty = empty;
    this.count = 0;
    this.frame = 0;
    // Scroll position and height kept from events: reading them from the
    // element after a change would force a layout of the page.
    this.top = 0;
    this.height = box.clientHeight;
    this.pendingRow = null;
    box.addEventListener('scroll', () => {
      this.top = box.scrollTop;
      if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
    });
    new ResizeObserver(() => {
      this.height = box.clientHeight;
      this.top = box.scrollTop;
      // A row asked for while the list was hidden (a tab not shown) is
      // scrolled to once it shows.
      if (this.height && this.pendingRow !== null) {
        const row = this.pendingRow;
        this.pendingRow = null;
        this.scrollToRow(row);
      }
      this.render();
    }).observe(box);
  }

  setCount(n) {
    this.count = n;
    this.spacer.style.height = `${n * ROW}px`;
    this.render();
  }

  scrollToRow(i) {
    if (!this.height) {
      this.pendingRow = i;
      return;
    }
    const top = i * ROW;
    if (top < this.top || top + ROW > this.top + this.height) {
      this.top = Math.max(0, Math.min(top - this.height / 3, this.count * ROW - this.height));
      this.box.scrollTop = this.top;
    }
  }

  render() {
    this.frame = 0;
    if (!this.count) {
      this.rows.style.transform = '';
      this.rows.innerHTML = this.empty();
      return;
    }
    const top = Math.min(this.top, Math.max(0, this.count * ROW - this.height)); // a shorter list scrolls back
    const first = Math.max(0, Math.floor(top / ROW) - 2);
    const last = Math.min(this.count, first + Math.ceil(this.height / ROW) + 4);
    let html = '';
    for (let i = first; i < last; i++) html += this.renderRow(i);
    this.rows.style.transform = `translateY(${first * ROW}px)`;
    this.rows.innerHTML = html;
  }
}

export function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}
