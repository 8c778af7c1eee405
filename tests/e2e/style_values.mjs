// Helpers that write the design's style values as the computed longhands a
// browser reports, for the tables of computed_style.mjs.

export const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};
export const TRANSPARENT = 'rgba(0, 0, 0, 0)';

const SIDES = ['top', 'right', 'bottom', 'left'];
const four = ([t, r = t, b = t, l = r]) => [t, r, b, l];

// padding(8, 10) -> padding-top 8px, padding-right 10px, ...
export const padding = (...v) =>
  Object.fromEntries(four(v).map((n, i) => [`padding-${SIDES[i]}`, `${n}px`]));
export const margin = (...v) =>
  Object.fromEntries(four(v).map((n, i) => [`margin-${SIDES[i]}`, `${n}px`]));

// border(1, 'solid', '#e8e8ea') on all sides, or on the sides given.
export function border(width, style, colour, sides = SIDES) {
  const out = {};
  for (const s of sides) {
    out[`border-${s}-width`] = `${width}px`;
    out[`border-${s}-style`] = style;
    out[`border-${s}-color`] = colour.startsWith('#') ? rgb(colour) : colour;
  }
  return out;
}
export const noBorder = () => Object.fromEntries(SIDES.map((s) => [`border-${s}-style`, 'none']));

export const radius = (r) => {
  const v = typeof r === 'number' ? `${r}px` : r;
  return { 'border-top-left-radius': v, 'border-top-right-radius': v, 'border-bottom-right-radius': v,
    'border-bottom-left-radius': v };
};

export const size = (w, h) => ({ '@width': `${w}px`, '@height': `${h}px` });
export const font = (sizePx, weight) => ({ 'font-size': `${sizePx}px`, ...(weight ? { 'font-weight': String(weight) } : {}) });
export const colour = (hex) => ({ color: hex.startsWith('#') ? rgb(hex) : hex });
export const background = (hex) => ({ 'background-color': hex.startsWith('#') ? rgb(hex) : hex });
