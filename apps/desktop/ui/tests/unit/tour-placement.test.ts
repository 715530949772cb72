import { describe, expect, it } from "vitest";
import { placeCard } from "../../src/app/tour-placement";

const view = { width: 1000, height: 800 };
const card = { width: 300, height: 200 };

describe("the tour card's place", () => {
  it.each([
    ["no target: centred", null, { left: 350, top: 300 }],
    ["room below: centred under it", { left: 400, top: 100, width: 100, height: 40 }, { left: 300, top: 152 }],
    ["near the right edge: kept 12 px inside", { left: 940, top: 10, width: 40, height: 30 }, { left: 688, top: 52 }],
    ["no room below: above", { left: 400, top: 600, width: 100, height: 150 }, { left: 300, top: 388 }],
    ["tall target on the left: to its right, top aligned", { left: 10, top: 100, width: 300, height: 600 }, { left: 322, top: 100 }],
    ["tall target on the right: to its left", { left: 650, top: 100, width: 300, height: 600 }, { left: 338, top: 100 }],
    ["fills the window: over it, on the side with more room (above)", { left: 0, top: 20, width: 1000, height: 775 }, { left: 350, top: 12 }],
    ["fills the window: over it, on the side with more room (below)", { left: 0, top: 0, width: 1000, height: 790 }, { left: 350, top: 588 }],
  ])("%s", (_, target, place) => expect(placeCard(target, card, view)).toEqual(place));
});
