import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "./library";
import { useState } from "react";
import { ContextMenu } from "../frame/kit";

afterEach(cleanup);

function Harness({ onAction, y = 10 }: { onAction: (menuShown: boolean) => void; y?: number }) {
  const [open, setOpen] = useState(true);
  return open ? (
    <ContextMenu
      x={10}
      y={y}
      items={[
        { label: "First", onClick: () => onAction(!!document.querySelector('[role="menu"]')) },
        { label: "Second", separator: true, danger: true, onClick: () => {} },
      ]}
      onClose={() => setOpen(false)}
    />
  ) : null;
}

describe("context menu", () => {
  it("stays open for other keys and for clicks inside it; an item's action runs once it is gone", () => {
    const onAction = vi.fn();
    render(<Harness onAction={onAction} />);
    const menu = screen.getByRole("menu");
    fireEvent.keyDown(menu, { key: "a" });
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.mouseDown(menu);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("menuitem", { name: "First" }));
    expect(onAction).toHaveBeenCalledWith(false);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on a press outside it and when the window loses focus", () => {
    const { unmount } = render(<Harness onAction={() => {}} />);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    unmount();
    render(<Harness onAction={() => {}} />);
    fireEvent.blur(window);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("a menu higher than the window starts 4 px below the top", () => {
    const rect = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockReturnValue({ width: 208, height: window.innerHeight + 100 } as DOMRect);
    render(<Harness onAction={() => {}} y={300} />);
    expect(screen.getByRole("menu").style.top).toBe("4px");
    rect.mockRestore();
  });

  it("Tab leaves the menu: it closes and the focus goes back to its opener", () => {
    function WithOpener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Opener
          </button>
          {open && <ContextMenu x={10} y={10} items={[{ label: "Only", onClick: () => {} }]} onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<WithOpener />);
    const opener = screen.getByRole("button", { name: "Opener" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toHaveAttribute("role", "menuitem");
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
