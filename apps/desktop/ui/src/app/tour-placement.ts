// Where the tour's card goes around the control it points at.

const MARGIN = 12;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Where the card goes: below, above, right, left of the target, else over it on the roomier side. */
export function placeCard(target: Box | null, card: { width: number; height: number }, view: { width: number; height: number }) {
  const clampX = (x: number) => Math.max(MARGIN, Math.min(x, view.width - card.width - MARGIN));
  const clampY = (y: number) => Math.max(MARGIN, Math.min(y, view.height - card.height - MARGIN));
  if (!target) return { left: (view.width - card.width) / 2, top: (view.height - card.height) / 2 };
  const bottom = target.top + target.height;
  const right = target.left + target.width;
  const centreX = clampX(target.left + target.width / 2 - card.width / 2);
  if (bottom + MARGIN + card.height + MARGIN <= view.height) return { left: centreX, top: bottom + MARGIN };
  if (target.top - MARGIN - card.height >= MARGIN) return { left: centreX, top: target.top - MARGIN - card.height };
  if (right + MARGIN + card.width + MARGIN <= view.width) return { left: right + MARGIN, top: clampY(target.top) };
  if (target.left - MARGIN - card.width >= MARGIN) return { left: target.left - MARGIN - card.width, top: clampY(target.top) };
  const roomBelow = view.height - bottom;
  const top = roomBelow >= target.top ? view.height - card.height - MARGIN : MARGIN;
  return { left: centreX, top: clampY(top) };
}
