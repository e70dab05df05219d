// The wheel page's pure drawing helpers: slice outlines, label lines, colours and hover classes.
// No DOM here, so node --test can check them.

const kCentre = 320;

export const childPalette = ['--photo', '--text-c', '--video', '--zip', '--pdf', '--sound'];

const fix2 = (v) => (Math.abs(v) < 0.005 ? 0 : v).toFixed(2);

// The point at radius r and angle phi (radians clockwise from the top), as "x y".
export function point(r, phi) {
  return `${fix2(kCentre + r * Math.sin(phi))} ${fix2(kCentre - r * Math.cos(phi))}`;
}

const radians = (deg) => (deg * Math.PI) / 180;

// The outline of one slice between radii r0 and r1, centred at `angle` degrees with `span`.
export function sliceOutline(r0, r1, angle, span) {
  const theta = radians(angle);
  const h = radians(Math.min(span, 359.9)) / 2;
  const E = (r, s) => theta + s * (h - 3 / r);
  const c = Math.min(13, (r1 - r0) / 2.5);
  const F = (r) => (2 * (h - 3 / r) > Math.PI ? 1 : 0);
  const P = point;
  return [
    `M${P(r1, E(r1, -1) + c / r1)}`,
    `A${r1} ${r1} 0 ${F(r1)} 1 ${P(r1, E(r1, 1) - c / r1)}`,
    `Q${P(r1, E(r1, 1))} ${P(r1 - c, E(r1 - c, 1))}`,
    `L${P(r0 + c, E(r0 + c, 1))}`,
    `Q${P(r0, E(r0, 1))} ${P(r0, E(r0, 1) - c / r0)}`,
    `A${r0} ${r0} 0 ${F(r0)} 0 ${P(r0, E(r0, -1) + c / r0)}`,
    `Q${P(r0, E(r0, -1))} ${P(r0 + c, E(r0 + c, -1))}`,
    `L${P(r1 - c, E(r1 - c, -1))}`,
    `Q${P(r1, E(r1, -1))} ${P(r1, E(r1, -1) + c / r1)}`,
    'Z',
  ].join(' ');
}

// A label of more than one word and more than 8 characters goes on two lines.
export function labelLines(label) {
  const words = label.split(' ');
  if (words.length > 1 && label.length > 8) return [words.slice(0, -1).join(' '), words[words.length - 1]];
  return [label];
}

// Where the texts of a slice sit: the label lines and the hint.
export function textPlaces(r0, r1, angle, lineCount) {
  const m = (r0 + r1) / 2;
  const theta = radians(angle);
  const x = kCentre + m * Math.sin(theta);
  const y = kCentre - m * Math.cos(theta);
  const lines = [];
  for (let k = 0; k < lineCount; k++) lines.push({ x, y: y - 3 + (k - (lineCount - 1) / 2) * 15 });
  return { lines, hint: { x, y: y + 12 + (lineCount - 1) * 7 } };
}

export function hubOutline(dead) {
  const rho = dead - 2;
  return `M${kCentre - rho} ${kCentre} a${rho} ${rho} 0 1 0 ${2 * rho} 0 a${rho} ${rho} 0 1 0 ${-2 * rho} 0`;
}

export const keyOf = (path) => path.join('.');

// tint('#2fcf7f', 0.5): each channel moved towards white.
export function tint(colour, t) {
  const hex = String(colour).trim().replace(/^#/, '').padEnd(6, '0').slice(0, 6);
  const ch = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) || 0);
  const [r, g, b] = ch.map((c) => Math.round(c + (255 - c) * t));
  return `rgb(${r}, ${g}, ${b})`;
}

// The colour of a slice: its top group's colour at depth 1; below, the child palette from just
// after the group's own colour, by the second index of the path. `resolve` turns var(--x) into
// its value.
export function sliceColour(slice, topLabel, groupColour, resolve) {
  const group = resolve(groupColour(topLabel));
  if (slice.path.length === 1) return group;
  const resolved = childPalette.map((name) => resolve(`var(${name})`).toLowerCase());
  const k = resolved.indexOf(group.toLowerCase());
  return resolve(`var(${childPalette[(k + 1 + slice.path[1]) % 6]})`);
}

// A resolver of colours against the computed style of the root: var(--x) gives that custom
// property's value, trimmed, read once each; anything else is given back trimmed.
export function rootColours(style) {
  const known = new Map();
  return (value) => {
    const text = String(value).trim();
    if (!known.has(text)) {
      const m = /^var\((--[\w-]+)\)$/.exec(text);
      known.set(text, m ? style.getPropertyValue(m[1]).trim() : text);
    }
    return known.get(text);
  };
}

// The classes and fill of every slice for the hovered path p.
export function hoverState(slice, p, colour) {
  const d = slice.path.length;
  const key = keyOf(slice.path);
  const prefixes = [];
  for (let i = 1; i <= p.length; i++) prefixes.push(keyOf(p.slice(0, i)));
  const parentKey = keyOf(slice.path.slice(0, -1));
  const visible = d === 1 || prefixes.includes(parentKey);
  const on = prefixes.slice(0, -1).includes(key);
  const active = p.length > 0 && key === keyOf(p);
  let fill;
  if (on || active) fill = colour;
  else if (d === 1) fill = tint(colour, p.length === 0 ? 0.12 : 0.55);
  else fill = tint(colour, 0.62);
  return { hidden: !visible, preview: visible && d > 1 && d > p.length, on, active, fill };
}

// The hub's two lines.
export function hubTexts(hovered, title) {
  if (!hovered) return [title, 'point at a slice'];
  if (hovered.leaf) return [hovered.label.split(' ')[0], 'click to apply'];
  return [hovered.label, 'move outwards'];
}

export function moreLine(more) {
  if (!(more > 0)) return null;
  return more === 1 ? '+ 1 more file gets the same change.' : `+ ${more} more files get the same change.`;
}

// The slice path under the offset (dx, dy) from the centre, by the back end's own rule: the
// ring by distance (a gap belongs to the outer ring), on inner rings the choice of `previous`
// while it is still valid, else the slice nearest in angle (ties to the lower index). Lets the
// page follow the pointer itself instead of waiting for the back end's hover report.
export function hitTest(previous, dx, dy, slices, radii) {
  const r = Math.hypot(dx, dy);
  if (r < radii.dead) return [];
  const ring = r < radii.rings[0][1] ? 1 : r < radii.rings[1][1] ? 2 : 3;
  let a = Math.atan2(dx, -dy) % (2 * Math.PI);
  if (a < 0) a += 2 * Math.PI;
  a *= 180 / Math.PI;
  const byKey = new Map(slices.map((s) => [keyOf(s.path), s]));
  const childrenOf = (path) => slices.filter((s) => s.path.length === path.length + 1
    && path.every((v, i) => s.path[i] === v)).sort((x, y) => x.path[path.length] - y.path[path.length]);
  const distance = (angle) => {
    let v = (angle - a) % 360;
    if (v < 0) v += 360;
    return Math.min(v, 360 - v);
  };
  const answer = [];
  let nodes = childrenOf([]);
  for (let level = 1; level <= 3; level++) {
    let choice;
    const kept = previous.length >= level ? previous[level - 1] : -1;
    if (level < ring && kept >= 0 && kept < nodes.length) {
      choice = kept;
    } else if (nodes.length < 2) {
      choice = 0;
    } else {
      choice = 0;
      let best = distance((byKey.get(keyOf([...answer, 0])) || { angle: 0 }).angle);
      for (let k = 1; k < nodes.length; k++) {
        const d = distance((byKey.get(keyOf([...answer, k])) || { angle: 0 }).angle);
        if (d < best) { best = d; choice = k; }
      }
    }
    if (!nodes.length) break;
    answer.push(choice);
    if (level === ring) break;
    nodes = childrenOf(answer);
    if (!nodes.length) break;
  }
  return answer;
}
