// Small DOM helpers shared by the page's panels.

export const byId = (id) => document.getElementById(id);

// Appends one name/value pair to a <dl> of facts.
export function fact(dl, name, value) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dd.textContent = value;
  dl.append(dt, dd);
}
