// The glass panels' soft drop shadows, drawn once into a small picture and laid round every panel
// as a nine-part border image. The main window's web view paints without compositing, and there a
// blurred CSS shadow is blurred again at every paint that touches its panel: a tab switch paid
// 100-500 ms for them. The picture is the same shadow: the panel's rounded shape, offset, spread
// and blurred as CSS does (a Gaussian of half the blur radius), drawn only outside the panel.

const kRadius = 22;

// Each look's shadows, as its CSS gives them.
export const kLooks = {
  plain: { shadows: [{ y: 10, blur: 30, spread: -12, colour: '#14231e2e' }] },
  lg: {
    shadows: [
      { y: 1, blur: 1, spread: 0, colour: '#14322814' },
      { y: 14, blur: 34, spread: -10, colour: '#143c2d47' },
    ],
  },
};

// Where the picture's parts lie, in CSS pixels: `outset`, how far the shadows reach past the
// panel on each side; `inner`, how far in from each side a corner still tells on the shadow (the
// parts between are the same all along and are stretched). A corner's share fades with the blur:
// 1.5 standard deviations past its rounding it is below 2 % of the shadow's colour, and a panel
// 100 px high still shows every part once. A smaller one gets the parts shrunk to fit.
export function shadowSlices(shadows, radius = kRadius) {
  const outset = { top: 0, right: 0, bottom: 0, left: 0 };
  const inner = { top: radius, right: radius, bottom: radius, left: radius };
  for (const { y, blur, spread } of shadows) {
    const reach = blur + spread;
    outset.top = Math.max(outset.top, Math.ceil(reach - y));
    outset.bottom = Math.max(outset.bottom, Math.ceil(reach + y));
    outset.left = outset.right = Math.max(outset.left, Math.ceil(reach));
    // The shadow's own corner is the panel's, moved by the offset: its rounding ends `radius` in.
    const fade = 0.75 * blur;
    inner.top = Math.max(inner.top, Math.ceil(radius + y + fade));
    inner.bottom = Math.max(inner.bottom, Math.ceil(radius - y + fade));
    inner.left = inner.right = Math.max(inner.left, Math.ceil(radius + fade));
  }
  return { outset, inner };
}

function roundedRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, Math.max(0, r));
}

// The look's picture at `scale` device pixels per CSS pixel, and the CSS that lays it round a
// panel.
export function shadowPicture(look, scale) {
  const { outset, inner } = shadowSlices(look.shadows);
  // The smallest panel whose every part shows once: both corners and a pixel between.
  const w = inner.left + inner.right + 2;
  const h = inner.top + inner.bottom + 2;
  const canvas = document.createElement('canvas');
  canvas.width = (outset.left + w + outset.right) * scale;
  canvas.height = (outset.top + h + outset.bottom) * scale;
  const ctx = canvas.getContext('2d');
  ctx.scale(scale, scale);
  const x = outset.left;
  const y = outset.top;
  // Each shape is drawn far off the picture and only its shadow is cast back onto it.
  const away = 10000;
  for (const s of look.shadows) {
    ctx.save();
    ctx.shadowColor = s.colour;
    ctx.shadowBlur = s.blur * scale;
    ctx.shadowOffsetX = away * scale;
    ctx.shadowOffsetY = s.y * scale;
    ctx.fillStyle = '#000';
    roundedRect(ctx, x - s.spread - away, y - s.spread, w + 2 * s.spread, h + 2 * s.spread, kRadius + s.spread);
    ctx.fill();
    ctx.restore();
  }
  // An outer shadow is never drawn under its panel.
  ctx.globalCompositeOperation = 'destination-out';
  roundedRect(ctx, x, y, w, h, kRadius);
  ctx.fill();
  const side = (o) => `${o.top}px ${o.right}px ${o.bottom}px ${o.left}px`;
  const widths = { top: outset.top + inner.top, right: outset.right + inner.right,
    bottom: outset.bottom + inner.bottom, left: outset.left + inner.left };
  const slices = Object.values(widths).map((v) => v * scale).join(' ');
  return `border-image: url("${canvas.toDataURL('image/png')}") ${slices} / ${side(widths)} / ${side(outset)} stretch;`;
}

// Puts the pictures in place of the panels' blurred shadows. A border image hides the border: the
// plain look's white rim is drawn as an outline over it. A panel too small to show every part of
// a picture once keeps its CSS shadow (marked before the frame that would draw it), and so does
// the drop zone, whose own border shows its state.
export function initGlassShadows() {
  const scale = Math.max(1, Math.ceil(devicePixelRatio || 1));
  const least = { width: 0, height: 0 };
  for (const look of Object.values(kLooks)) {
    const { inner } = shadowSlices(look.shadows);
    least.width = Math.max(least.width, inner.left + inner.right);
    least.height = Math.max(least.height, inner.top + inner.bottom);
  }
  const panel = '.glass:not(.drop):not(.gs-small)';
  const style = document.createElement('style');
  style.id = 'glass-shadows';
  style.textContent = [
    `${panel} { box-shadow: inset 0 1px 0 #ffffffe6, inset 0 0 0 1px #ffffff59;`,
    `  outline: 1px solid #fff; outline-offset: -1px; ${shadowPicture(kLooks.plain, scale)} }`,
    `${panel}.lg { box-shadow: none; outline: none; ${shadowPicture(kLooks.lg, scale)} }`,
  ].join('\n');
  document.head.append(style);
  const sizes = new ResizeObserver((entries) => {
    for (const { target, borderBoxSize } of entries) {
      const { inlineSize: w, blockSize: h } = borderBoxSize[0];
      target.classList.toggle('gs-small', (w > 0 || h > 0) && (w < least.width || h < least.height));
    }
  });
  for (const el of document.querySelectorAll('.glass:not(.drop)')) sizes.observe(el, { box: 'border-box' });
}
