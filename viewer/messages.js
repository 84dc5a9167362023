// Messages over the 3D view: a stack of dismissable errors and one status line ("Loading…").
// Every error reported since the page opened is also kept in `log` for scripted checks.

const MAX_SHOWN_ERRORS = 5;

export class Messages {
  constructor(errorList, statusLine) {
    this.errorList = errorList;
    this.statusLine = statusLine;
    this.log = [];
  }

  error(err) {
    const message = err instanceof Error ? err.message : String(err);
    this.log.push(message);
    const item = document.createElement('li');
    const text = document.createElement('span');
    text.textContent = message;
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'dismiss';
    close.setAttribute('aria-label', 'Dismiss');
    close.textContent = '×';
    close.addEventListener('click', () => item.remove());
    item.append(text, close);
    this.errorList.append(item);
    while (this.errorList.children.length > MAX_SHOWN_ERRORS) this.errorList.firstElementChild.remove();
  }

  status(text) {
    this.statusLine.textContent = text ?? '';
    this.statusLine.hidden = !text;
  }

  // Removes the shown errors and the status line (the log stays).
  clear() {
    this.errorList.replaceChildren();
    this.status(null);
  }
}
