// A scrolling list (or grid) of any length that keeps only the visible items in the page: items
// sit at fixed heights in rows of `columns` cells, a spacer gives the scroll range its full
// height, and scrolling swaps the items in and out. An item's element is built by `render(item,
// index)` when it comes into view and dropped when it leaves (with a few rows of margin), so a
// list of 30,000 models costs a few dozen elements.

// The items [start, end) that a scroll position shows, with `overscan` rows either side.
export function visibleRange({ scrollTop, viewHeight, rowHeight, columns = 1, count, overscan = 4 }) {
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(rows, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { start: Math.min(count, first * columns), end: Math.min(count, Math.max(first, last) * columns) };
}

export class VirtualList {
  // `container` scrolls (its children are this list's); `cellWidth` (pixels) makes a grid of as
  // many columns as fit, else one column the container's width.
  constructor({ container, rowHeight, cellWidth = null, render, spacerTag = 'div' }) {
    Object.assign(this, { container, rowHeight, cellWidth, render });
    this.items = [];
    this.shown = new Map();  // index -> element
    this.columns = 1;
    this.spacer = document.createElement(spacerTag);
    this.spacer.className = 'virtual-spacer';
    this.spacer.setAttribute('aria-hidden', 'true');
    container.classList.add('virtual-list');
    container.replaceChildren(this.spacer);
    container.addEventListener('scroll', () => this.update(), { passive: true });
    new ResizeObserver(() => this.update(true)).observe(container);
  }

  setItems(items) {
    this.items = items;
    this.update(true);
  }

  // The element of item `index` while it is in the page.
  elementAt(index) {
    return this.shown.get(index) ?? null;
  }

  // Scrolls as little as brings item `index` whole into view.
  scrollToIndex(index) {
    if (index < 0 || index >= this.items.length) return;
    const top = Math.floor(index / this.columns) * this.rowHeight;
    const { scrollTop, clientHeight } = this.container;
    if (top < scrollTop) this.container.scrollTop = top;
    else if (top + this.rowHeight > scrollTop + clientHeight) this.container.scrollTop = top + this.rowHeight - clientHeight;
    this.update();
  }

  // Rebuilds the shown items (after a change the items themselves do not show, e.g. a selection).
  refresh() {
    this.update(true);
  }

  update(rebuild = false) {
    const width = this.container.clientWidth;
    const columns = this.cellWidth ? Math.max(1, Math.floor(width / this.cellWidth)) : 1;
    if (columns !== this.columns) rebuild = true;
    this.columns = columns;
    const rows = Math.ceil(this.items.length / columns);
    this.spacer.style.height = `${rows * this.rowHeight}px`;
    // A hidden list (height 0) shows nothing; it fills when it is shown and resized.
    const viewHeight = this.container.clientHeight;
    const { start, end } = viewHeight === 0 ? { start: 0, end: 0 } : visibleRange({
      scrollTop: this.container.scrollTop, viewHeight, rowHeight: this.rowHeight, columns, count: this.items.length,
    });
    for (const [index, element] of this.shown) {
      if (rebuild || index < start || index >= end) {
        element.remove();
        this.shown.delete(index);
      }
    }
    const cell = this.cellWidth ? width / columns : width;
    for (let i = start; i < end; ++i) {
      if (this.shown.has(i)) continue;
      const element = this.render(this.items[i], i);
      element.dataset.index = String(i);
      element.style.position = 'absolute';
      element.style.top = `${Math.floor(i / columns) * this.rowHeight}px`;
      element.style.height = `${this.rowHeight}px`;
      if (this.cellWidth) {
        element.style.left = `${(i % columns) * cell}px`;
        element.style.width = `${cell}px`;
      } else {
        element.style.left = '0';
        element.style.right = '0';
      }
      this.container.append(element);
      this.shown.set(i, element);
    }
  }
}
