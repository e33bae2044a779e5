import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "./library";
import { Plug, Plus } from "lucide-react";
// The package's own factory, reached past the build's redirection (which only applies inside
// the package): the reference our light icons must match.
import packageFactory from "lucide-react/dist/esm/createLucideIcon.mjs";
import lightFactory from "../frame/kit/lightIcon";

afterEach(cleanup);

const data = {
  name: "circle-plus",
  size: 24,
  aliases: ["plus-circle"],
  node: [
    ["circle", { cx: "12", cy: "12", r: "10", key: "a" }],
    ["path", { d: "M8 12h8", key: "b" }],
  ] as [string, Record<string, string>][],
};
const Light = lightFactory(data);
const Package = packageFactory(data);

function markup(node: JSX.Element) {
  const { container } = render(node);
  const html = container.innerHTML;
  cleanup();
  return html;
}

describe("light icons", () => {
  it.each([
    ["defaults", {}],
    ["size, colour and class", { size: 14, color: "red", className: "text-muted shrink-0" }],
    ["absolute stroke width", { size: 12, strokeWidth: 3, absoluteStrokeWidth: true }],
    ["named for assistive technology", { "aria-label": "Connect", role: "img" }],
    ["extra attributes", { "data-testid": "icon", style: { opacity: 0.5 }, width: 20 }],
  ])("give the package's markup: %s", (_, props) => {
    expect(markup(<Light {...props} />)).toBe(markup(<Package {...props} />));
  });

  it("are what the app's icon imports are built with", () => {
    for (const icon of [Plus, Plug]) expect(String(icon)).toBe(String(Light));
    expect(markup(<Plus size={14} />)).toContain('class="lucide lucide-plus"');
  });
});
